# encoding: utf-8
# A ghost that calls a SAORI plugin.  It uses the project's test plugin:
# copy build/test-saori.dll (Linux) or build-win32/test-saori.dll (Windows)
# to saori/echo.dll in this folder.  The plugin answers "echo" with the
# count of the further arguments as its Result, and each of them as Value0,
# Value1, ...
require 'shiori_kit'

class Shiori
  include ShioriKit::Ghost
  NAME = 'Saori'; CRAFTMAN = 'shiori-ruby'; VERSION = '1.0'
  PAUSE_MS = 0
  ECHO = 'saori/echo.dll'

  # One line: the plugin is loaded at its first use, and stays loaded until
  # the ghost's session ends.
  def on_boot(req) = "\\h\\s[0]The plugin counted #{saori(ECHO).result('echo', 'one', 'two')} words.\\e"

  # The whole reply: status, Result, Value0...  Japanese text goes to the
  # plugin in Shift_JIS and comes back in this file's UTF-8.
  def on_mouse_double_click(req)
    reply = saori(ECHO).call('echo', 'こんにちは', req.references[4])
    "\\h\\s[0]#{reply.status}: #{reply.values.join(' / ')}\\e"
  rescue ShioriKit::SaoriError => e
    "\\h\\s[0]#{e.message}\\e"
  end

  def on_close(req) = "\\h\\s[0]Bye.\\-"
end
