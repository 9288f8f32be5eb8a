// Style script: runs at document start in the top document, after the event
// script, and adds its CSS once the document is ready: a rule for every
// site, the look of the top drag strip, and adjustments for a few sites that
// are often wrapped. `content` CSS applies everywhere; `immersive` CSS only
// under a hidden macOS title bar, where the window controls overlap the top
// left corner of the page.

// The shared page globals of the earlier scripts, as they are at document
// start: a site's own global of the same name, declared later, is not ours.
const injectStyle = window.__KIVO_INJECT_STYLE__;
const hasImmersiveHeader = window.hasImmersiveHeader;

// The page scrolls; only the root scroll bar, which looks out of place in an
// app window, is hidden.
const globalContentCSS = 'html::-webkit-scrollbar { display: none !important; }\n';

const dragBarCSS = `
#kivo-top-dom {
  position: fixed;
  top: 0;
  width: 100%;
  height: 20px;
  background: transparent;
  cursor: grab;
  -webkit-app-region: drag;
  user-select: none;
  -webkit-user-select: none;
  z-index: 99999;
}
#kivo-top-dom:active {
  cursor: grabbing;
}
`;

// A row applies to its hosts and their subdomains.
const siteStyles = Object.freeze([
  {
    hosts: ['dudugpt.com', 'dudugpt.ai'],
    immersive: `
nav[aria-label="Chat history"] > div,
#stage-slideover-sidebar > div {
  padding-top: 24px;
}`,
  },
  {
    hosts: ['x.com', 'twitter.com'],
    content: `
div[data-testid="cellInnerDiv"]:has([data-testid="placementTracking"]),
a[href*="/i/quick_promote_web/"] {
  display: none !important;
}
[data-testid="GrokDrawer"],
[data-testid="chat-drawer-root"] {
  visibility: hidden !important;
}
[data-testid="sidebarColumn"] {
  visibility: hidden !important;
  width: 0 !important;
  min-width: 0 !important;
  margin: 0 !important;
  padding: 0 !important;
}
article [data-testid="grokShareQuoteCard"] {
  max-width: 100% !important;
  overflow: hidden;
}
@media (min-width: 1000px) {
  main[role="main"] [data-testid="primaryColumn"] {
    width: 700px !important;
    max-width: 700px !important;
    margin: 0 auto !important;
  }
  div[role="group"][aria-labelledby][id^="id__"] {
    margin-right: 81px !important;
  }
  header[role="banner"] {
    position: fixed !important;
    left: 0 !important;
  }
  header[role="banner"] > div {
    align-items: center !important;
  }
  form[role="search"] {
    background: transparent !important;
  }
  [data-testid="primaryColumn"] h2[role="heading"] {
    padding-top: 4px !important;
  }
  header[role="banner"]:hover nav[role="navigation"] {
    backdrop-filter: blur(12px);
    -webkit-backdrop-filter: blur(12px);
  }
  nav[role="navigation"] > a {
    padding-right: 40px !important;
  }
  [data-testid="SideNav_AccountSwitcher_Button"] {
    position: fixed !important;
    bottom: 18px !important;
    left: 1px !important;
  }
  [data-testid="SideNav_NewTweet_Button"] {
    display: none !important;
  }
}
@media (min-width: 1000px) and (max-width: 1264px) {
  [data-testid="sidebarColumn"] form[role="search"] {
    visibility: visible !important;
    position: fixed !important;
    top: 12px !important;
    right: 16px !important;
    width: 182px !important;
  }
  [data-testid="sidebarColumn"] form[role="search"]:focus-within {
    width: 280px !important;
    backdrop-filter: blur(12px);
    -webkit-backdrop-filter: blur(12px);
  }
}
@media (min-width: 1265px) {
  [data-testid="sidebarColumn"] form[role="search"] {
    visibility: visible !important;
    position: fixed !important;
    top: 12px !important;
    right: 16px !important;
    width: 182px !important;
  }
  [data-testid="sidebarColumn"] form[role="search"]:focus-within {
    width: 374px !important;
    backdrop-filter: blur(12px);
    -webkit-backdrop-filter: blur(12px);
  }
  div[id^="typeaheadDropdown-"] {
    width: 374px !important;
  }
  [data-testid="sidebarColumn"] div[aria-label="Search filters"] {
    visibility: visible !important;
    position: fixed !important;
    top: 12px !important;
    right: 16px !important;
    width: 240px !important;
  }
  [data-testid="sidebarColumn"] div[aria-label="Search filters"] > div:first-child {
    display: none !important;
  }
}`,
  },
  {
    hosts: ['grok.com'],
    immersive: `
main > div.h-dvh {
  padding-top: 20px !important;
}
[data-sidebar="sidebar"] {
  padding-top: 24px !important;
}`,
  },
  {
    hosts: ['chat.deepseek.com'],
    immersive: `
body:not(.rtl) ._2be88ba {
  margin-left: 84px !important;
}
.ebaea5d2 {
  padding-top: 16px !important;
}`,
  },
  {
    hosts: ['gemini.google.com'],
    immersive: `
side-navigation-menu-button,
[data-test-id="side-nav-menu-button"] {
  margin-left: 76px !important;
}`,
  },
  {
    hosts: ['www.notion.so', 'notion.site'],
    immersive: `
.notion-sidebar,
.notion-topbar {
  padding-top: 20px !important;
  box-sizing: content-box !important;
}`,
  },
  {
    hosts: ['excalidraw.com'],
    immersive: `
.App-menu_top {
  margin-top: 15px !important;
}`,
  },
  {
    hosts: ['youtube.com'],
    content: `
ytd-ad-slot-renderer#masthead-ad,
#masthead-ad {
  display: none !important;
}`,
    immersive: `
ytmusic-nav-bar {
  padding-top: 20px !important;
}
#masthead-container {
  padding-top: 12px !important;
}
#masthead-container #background {
  height: 68px !important;
}`,
  },
  {
    hosts: ['xiaohongshu.com'],
    content: `
.header-container .channel-list,
.side-bar .divider,
.header-container .dropdown-nav {
  display: none !important;
}
.side-bar .user .reds-avatar {
  opacity: 0;
  transition: opacity 0.3s;
}
.side-bar .user .reds-avatar:hover {
  opacity: 1;
}`,
    immersive: `
.header-container a#link-guide {
  padding-top: 10px !important;
}
.side-bar .user,
.header-container .mask-paper {
  padding-top: 20px !important;
}`,
  },
  {
    hosts: ['wx.wedudu.com', 'web.wedudu.com'],
    content: `
.login .download,
.login .lang,
.copyright .desc {
  display: none !important;
}
.main .nav_view {
  top: 164px !important;
}`,
    immersive: `
.panel .header {
  padding-top: 30px !important;
}`,
  },
  {
    hosts: ['v.flomoapp.com'],
    content: `
.main-footer {
  display: none !important;
}`,
  },
  {
    hosts: ['chat.qwen.ai'],
    content: `
#chat-container > footer {
  visibility: hidden !important;
}`,
  },
  {
    hosts: ['www.kimi.com', 'kimi.moonshot.cn'],
    content: `
.sidebar-fixed > nav > a:nth-of-type(3) {
  display: none !important;
}`,
  },
].map(Object.freeze));

window.addEventListener('DOMContentLoaded', function kivoApplyStyles() {
  const hostname = window.location.hostname;

  // The host itself or a subdomain of it: "notx.com" is not "x.com".
  function rowMatches(row) {
    return row.hosts.some(function (host) {
      return hostname === host || hostname.endsWith('.' + host);
    });
  }

  const matching = siteStyles.filter(rowMatches);

  function siteCss(key) {
    return matching.map(function (row) {
      return row[key] || '';
    }).join('\n');
  }

  function inject(css, id) {
    if (typeof injectStyle === 'function') {
      injectStyle(css, id);
      return;
    }
    const style = document.createElement('style');
    style.id = id;
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }

  inject(globalContentCSS + siteCss('content'), 'kivo-content-style');

  const immersive = typeof hasImmersiveHeader === 'function' && hasImmersiveHeader(window.kivoConfig);
  if (immersive) {
    // The site paddings make room for the macOS window controls, so they
    // follow the user-agent string; the strip is needed everywhere.
    const mac = /mac/i.test(navigator.userAgent);
    inject(mac ? siteCss('immersive') + dragBarCSS : dragBarCSS, 'kivo-top-padding-style');
  }
});
