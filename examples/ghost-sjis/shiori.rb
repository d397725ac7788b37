# encoding: Windows-31J
# frozen_string_literal: true
#
# shiori.rb - a ghost written in Shift_JIS, the encoding most Windows hosts
# speak (code page 932, which Ruby calls Windows-31J).  The magic comment
# above tells Ruby what the text of this file is; without it the module
# reads the file as bytes.  See examples/ghost/shiori.rb for the kit itself.

require 'shiori_kit'

class Shiori
  include ShioriKit::Ghost

  NAME     = 'シフトJISさん'
  VERSION  = '1.0.0'
  CRAFTMAN = 'Sample Author'
  PAUSE_MS = 0 # no pacing wanted; examples/ghost/shiori.rb says what 100 costs

  # ① and ～ exist in code page 932 only: the kit reads Shift_JIS as it.
  def on_boot(_req) = '\h\s[0]こんにちは～。①番のサンプルです。\e'

  def on_close(_req) = '\h\s[0]さようなら。\-'

  # Every reference arrives in this file's encoding, whatever the request's
  # Charset: a UTF-8 host's text is turned into Shift_JIS on the way in
  # (a character it lacks becomes "?"), and the reply goes out in the
  # request's Charset.  So the host's text and this file's join as they are.
  def on_communicate(req)
    "\\h\\s[0]#{req.references[0]}さん、「#{req.references[1]}」ですね。\\e"
  end
end
