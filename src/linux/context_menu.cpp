/*
 * Cuts a web view's context menu down before it is shown. The signal handler reads the developer
 * extras setting and passes the menu to a recursive trim, which translates each engine item into a
 * MenuEntry, lets kept_menu_entries choose by position, and removes the rest from the engine's
 * menu in place. The result of the outermost trim decides whether a menu appears at all. The
 * choice of entries lives in the core rule; this code only translates and removes.
 */
#include "linux/context_menu.h"

#include <vector>

#include "core/context_menu.h"

namespace kivo {
namespace {

// Translates an engine item into the toolkit-free value the core rule works on. An action added to
// this table must also be known to that rule, since the rule sees nothing of the item but this
// value.
MenuEntry entry_of(WebKitContextMenuItem* item) {
  // Separators are tested first because their stock action reads as no action, which would make
  // them look like NoAction entries.
  if (webkit_context_menu_item_is_separator(item)) return MenuEntry::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return MenuEntry::NoAction;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return MenuEntry::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return MenuEntry::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return MenuEntry::DownloadLinkedFile;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return MenuEntry::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return MenuEntry::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return MenuEntry::DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return MenuEntry::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return MenuEntry::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return MenuEntry::OpenFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return MenuEntry::GoBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return MenuEntry::GoForward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return MenuEntry::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return MenuEntry::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuEntry::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuEntry::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuEntry::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuEntry::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuEntry::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return MenuEntry::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return MenuEntry::Unicode;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return MenuEntry::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return MenuEntry::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return MenuEntry::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return MenuEntry::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return MenuEntry::IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return MenuEntry::FontMenu;
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return MenuEntry::Bold;
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return MenuEntry::Italic;
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return MenuEntry::Underline;
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return MenuEntry::Outline;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return MenuEntry::InspectElement;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW: return MenuEntry::OpenVideoInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return MenuEntry::OpenAudioInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD: return MenuEntry::CopyVideoAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return MenuEntry::CopyAudioAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS: return MenuEntry::ToggleMediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP: return MenuEntry::ToggleMediaLoop;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return MenuEntry::EnterVideoFullscreen;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY: return MenuEntry::MediaPlay;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE: return MenuEntry::MediaPause;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return MenuEntry::MediaMute;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK: return MenuEntry::DownloadVideo;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return MenuEntry::DownloadAudio;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return MenuEntry::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return MenuEntry::PasteAsPlainText;
    // The engine reports this action for items that were not made from a stock action.
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: return MenuEntry::Custom;
    // Actions without a case above, such as ones a newer engine adds, reach the rule as Unknown
    // rather than being dropped here.
    default: return MenuEntry::Unknown;
  }
}

// Removes what the rule does not keep, in `menu` and in the submenus of
// what stays. Answers whether anything is left.
bool trim(WebKitContextMenu* menu, bool devtools_on) {
  // The items are copied out first because the list belongs to the menu and changes with each
  // removal; walking it while removing would follow freed nodes.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    items.push_back(item);
    // Pushed together with the item, so entries[i] always describes items[i] and an index from the
    // rule fits both vectors.
    entries.push_back(entry_of(item));
  }
  std::vector<bool> keep(items.size(), false);
  // The rule answers with positions, which become flags. For three items and an answer of 0 and 2,
  // keep is true, false, true, and only the middle item is removed. The positions must lie below
  // items.size().
  for (size_t index : kept_menu_entries(entries, devtools_on)) keep[index] = true;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) {
      // Removal makes the menu let go of the item, so the loop moves on without touching it again.
      // Later indexes stay right because they refer to the copied vector, not to the shrinking
      // menu.
      webkit_context_menu_remove(menu, items[i]);
      continue;
    }
    WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(items[i]);
    // A plain entry has no submenu and stays. A submenu is trimmed by the same rule first, and if
    // that empties it, its parent entry goes too, so no entry opens onto nothing.
    if (submenu && !trim(submenu, devtools_on)) webkit_context_menu_remove(menu, items[i]);
  }
  // Counted after the removals, so it also covers parents dropped for an empty submenu. The caller
  // one level up, or the signal handler, acts on it.
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace

// Call once per view, since each call connects another handler. The handler gets no user data and
// reads the setting anew for each menu, so it follows changes made after connecting. Returning
// TRUE tells the engine not to show the menu; FALSE lets it show the trimmed one.
void attach_context_menu_filter(WebKitWebView* view) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean {
                     // The inspector's entry is there only while the developer
                     // extras are on, which is while the inspector is open.
                     const bool devtools_on =
                         webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
                     // Nothing left: no menu at all rather than an empty one.
                     return trim(menu, devtools_on) ? FALSE : TRUE;
                   }),
                   nullptr);
}

}  // namespace kivo
