# encoding: utf-8
# frozen_string_literal: true
#
# shiori.rb - a small ghost to start your own from, built on the ghost kit
# that the module carries (require 'shiori_kit'; nothing to install).
#
# The kit reads each request and calls the method named after its ID:
# OnBoot -> on_boot, OnMouseDoubleClick -> on_mouse_double_click.  A method
# answers the dialogue as a String (a 200 reply), or nil (204, nothing to
# say); an event without a method gets 204.  The kit answers the resources
# name, craftman, craftmanw and version from the constants below, and
# writes every reply in the charset the host asked for.
#
# Inside the ghost every text is in this file's encoding (UTF-8, by the
# magic comment above): the kit turns each reference and ID into it on the
# way in, whatever the host's Charset, so req.references[0] == 'system'
# and "#{req.references[0]}さん" work for Shift_JIS and UTF-8 hosts alike.
#
# Whatever this script prints (puts, warn) goes to ruby_console.txt in the
# ghost directory.
#
# The dialogue is sakura-script: \h speaks as the main character, \u as the
# partner, \s[n] picks a surface, \n breaks the line, \e ends, and \- ends
# the ghost itself (a goodbye without it leaves the ghost running).  In
# single quotes a backslash stays as it is; in double quotes write it twice.

require 'shiori_kit'

class Shiori
  include ShioriKit::Ghost

  NAME     = 'Sample'
  VERSION  = '1.0.0'
  CRAFTMAN = 'Sample Author'
  CRAFTMANW = 'サンプル作者'

  # The module pauses this many milliseconds before it answers each call.
  # Its default, 100, keeps the pacing of the engine this module stands in
  # for, which some ghosts were written against; it costs 100 ms of the
  # host's user-interface thread for every request (dozens at boot, one on
  # every mouse move over the ghost).  This ghost relies on no pacing.
  PAUSE_MS = 0

  # Runs at load, with the ghost directory.  Answer false to refuse to
  # start; any other answer starts the ghost.
  def on_load(dir)
    puts "loaded from #{dir}"
  end

  # save_data is kept in save_data.json in the ghost directory: loaded at
  # load, saved at unload (with one backup of the previous file).
  def on_boot(req)
    boots = save_data['boots'] = save_data.fetch('boots', 0) + 1
    puts "OnBoot ##{boots}, shell #{req.references[0]}"
    "\\h\\s[0]#{greeting}\\n#{boots}回目の起動だね。\\e"
  end

  def on_close(req)
    if req.references[0] == 'system'
      '\h\s[0]もう終わりの時間？おやすみなさい。\-'
    else
      '\h\s[0]またね。\-'
    end
  end

  def on_mouse_double_click(req)
    if req.references[3] == '0'
      '\h\s[2]わっ、びっくりした。\e'
    else
      '\u\s[10]なんだよ。\e'
    end
  end

  # A request from outside the machine (SecurityLevel: external, network
  # SSTP) reaches only the methods marked external; every other gets 204.
  # Ruby can run programs and write files, so mark only what is harmless.
  external def on_communicate(req)
    "\\h\\s[0]#{req.references[0]}さん、こんにちは。\\e"
  end

  private

  def greeting
    # ShioriKit.now is Time.now, or the host tool's --clock when it fixes one.
    case ShioriKit.now.hour
    when 5..10  then 'おはよう！'
    when 11..17 then 'こんにちは！'
    else             'こんばんは。'
    end
  end
end
