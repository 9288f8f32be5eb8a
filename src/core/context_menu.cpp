#include "core/context_menu.h"

namespace kivo {

MenuDecision decide_menu_entry(MenuEntry entry, bool devtools_on) {
  switch (entry) {
    // A new window on the bare URL of a link, image, frame or medium: no
    // click in the page makes one, so no rule of the page or the popup
    // policy (which only ever sees a page's own requests) was asked.
    case MenuEntry::OpenLinkInNewWindow:
    case MenuEntry::OpenImageInNewWindow:
    case MenuEntry::OpenFrameInNewWindow:
    case MenuEntry::OpenVideoInNewWindow:
    case MenuEntry::OpenAudioInNewWindow:
      return MenuDecision::Remove;
    case MenuEntry::InspectElement:
      return devtools_on ? MenuDecision::Keep : MenuDecision::Remove;
    // A newer engine's entries, and entries from elsewhere, are not offered
    // until someone has looked at where they lead.
    case MenuEntry::Custom:
    case MenuEntry::Unknown:
      return MenuDecision::Remove;
    // "Open Link" loads the link where a click would (its own frame, or
    // a new-window request for a "_blank" target, which the new-window
    // policy decides); the downloads go to the one download handler of
    // the web context, as a clicked attachment does.
    case MenuEntry::OpenLink:
    case MenuEntry::GoBack:
    case MenuEntry::GoForward:
    case MenuEntry::Stop:
    case MenuEntry::Reload:
    case MenuEntry::DownloadLinkedFile:
    case MenuEntry::DownloadImage:
    case MenuEntry::DownloadVideo:
    case MenuEntry::DownloadAudio:
    case MenuEntry::CopyLinkAddress:
    case MenuEntry::CopyImage:
    case MenuEntry::CopyImageAddress:
    case MenuEntry::CopyVideoAddress:
    case MenuEntry::CopyAudioAddress:
    case MenuEntry::Copy:
    case MenuEntry::Cut:
    case MenuEntry::Paste:
    case MenuEntry::PasteAsPlainText:
    case MenuEntry::Delete:
    case MenuEntry::SelectAll:
    case MenuEntry::InputMethods:
    case MenuEntry::Unicode:
    case MenuEntry::InsertEmoji:
    case MenuEntry::SpellingGuess:
    case MenuEntry::NoGuessesFound:
    case MenuEntry::IgnoreSpelling:
    case MenuEntry::LearnSpelling:
    case MenuEntry::IgnoreGrammar:
    case MenuEntry::FontMenu:
    case MenuEntry::Bold:
    case MenuEntry::Italic:
    case MenuEntry::Underline:
    case MenuEntry::Outline:
    case MenuEntry::MediaPlay:
    case MenuEntry::MediaPause:
    case MenuEntry::MediaMute:
    case MenuEntry::ToggleMediaControls:
    case MenuEntry::ToggleMediaLoop:
    case MenuEntry::EnterVideoFullscreen:
    case MenuEntry::Separator:
    case MenuEntry::NoAction:
      return MenuDecision::Keep;
  }
  return MenuDecision::Remove;
}

std::vector<size_t> kept_menu_entries(std::span<const MenuEntry> entries, bool devtools_on) {
  std::vector<size_t> kept;
  bool separator_pending = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (decide_menu_entry(entries[i], devtools_on) == MenuDecision::Remove) continue;
    if (entries[i] == MenuEntry::Separator) {
      // Placed only once an entry follows it, and never first.
      if (!kept.empty()) separator_pending = true;
      continue;
    }
    if (separator_pending) {
      // The index of the latest separator before this entry.
      size_t separator = i;
      while (entries[separator] != MenuEntry::Separator) --separator;
      kept.push_back(separator);
      separator_pending = false;
    }
    kept.push_back(i);
  }
  return kept;
}

}  // namespace kivo
