// URL utilities: runs at document start in every frame, before any script of
// the page, in a function scope of its own (see cmake/Embed.cmake). Its
// functions are published on window for the later scripts of the same
// document (the auth matching script, the subframe bridge and the event
// script), which take them from there at document start: a site's own
// global of the same name, declared later, changes nothing for them.

// Two-label public suffixes under which a site's own domain has three
// labels. This short list is all the suffix knowledge the app has: any
// other host is judged by its last two labels. The last three entries are
// the shared domains of GitHub Pages, GitLab Pages and Cloudflare Pages,
// where unrelated sites live side by side and must not count as one site.
const MULTI_PART_PUBLIC_SUFFIXES = [
  'co.uk', 'org.uk', 'ac.uk', 'gov.uk',
  'com.au', 'net.au', 'org.au',
  'co.jp', 'ne.jp', 'or.jp',
  'co.kr', 'co.in', 'com.br', 'com.cn', 'com.tw', 'com.hk', 'com.sg',
  'github.io', 'gitlab.io', 'pages.dev',
];

// Pages call window.open() with no URL, or with blanks, to get an empty
// popup whose location they set later; the engine names that page
// "about:blank", and the routers need that name to recognise it. Any other
// value is handed on untouched so that the engine judges it as the page
// meant it.
function normalizePopupUrl(url) {
  if (url === undefined) return 'about:blank';
  if (typeof url === 'string' && url.trim() === '') return 'about:blank';
  return url;
}

// The registrable part of a host name as far as the suffix list knows:
// normally its last two labels, three under a listed two-label suffix.
// Addresses are split like names on purpose, so that two IPv4 addresses
// that share their last two numbers count as one site.
function getRootDomain(hostname) {
  const text = hostname === undefined || hostname === null ? '' : String(hostname).toLowerCase();
  if (text === '') return '';
  const labels = text.split('.').filter((label) => label !== '');
  if (labels.length <= 1) return text;
  const lastTwo = labels.slice(-2).join('.');
  if (labels.length >= 3 && MULTI_PART_PUBLIC_SUFFIXES.includes(lastTwo)) {
    return labels.slice(-3).join('.');
  }
  return lastTwo;
}

// Builds the test that decides whether a URL belongs to the wrapped site.
// A configured pattern alone decides when it compiles; a broken pattern is
// reported and the same-site rule takes over, so a typo in the
// configuration never sends every link to the system browser.
function createInternalUrlMatcher(pattern) {
  let expression = null;
  if (typeof pattern === 'string' && pattern !== '') {
    try {
      expression = new RegExp(pattern);
    } catch (error) {
      console.error('[Kivo] Invalid internal_url_regex pattern:', error);
    }
  }
  return function matchesInternalUrl(url, baseUrl) {
    if (expression) return expression.test(String(url));
    let target;
    let base;
    try {
      target = new URL(url);
      base = new URL(baseUrl);
    } catch (_) {
      return false;
    }
    return target.hostname === base.hostname ||
      getRootDomain(target.hostname) === getRootDomain(base.hostname);
  };
}

// Opens mailto: and tel: links with the route the caller gives (the system
// handler in the top page, the top page itself in a frame). It listens on
// window in the bubble phase, so the page's own handlers on the link and
// the document see the click first and can keep it by cancelling it.
function handleProtocolLinkClick(event, openExternal) {
  if (event.defaultPrevented) return;
  const start = event.target;
  if (!start || typeof start.closest !== 'function') return;
  const anchor = start.closest('a[href]');
  if (!anchor || anchor.hasAttribute('download')) return;
  // Named targets belong to the page's own frame layout.
  const target = typeof anchor.target === 'string' ? anchor.target : '';
  if (target !== '' && target !== '_blank' && target !== '_new' && target !== '_self') return;
  const href = anchor.href;
  if (typeof href !== 'string' || !/^(mailto|tel):/i.test(href)) return;
  let url;
  try {
    url = new URL(href);
  } catch (_) {
    return;
  }
  // The configuration is read afresh on every click rather than captured
  // at document start, so this stays correct in every frame and page.
  const config = window.kivoConfig || {};
  if (config.force_internal_navigation) return;
  const matchesInternalUrl = createInternalUrlMatcher(config.internal_url_regex);
  if (matchesInternalUrl(url.href, config.url || window.location.href)) return;
  event.preventDefault();
  openExternal(url.href);
}

window.normalizePopupUrl = normalizePopupUrl;
window.getRootDomain = getRootDomain;
window.createInternalUrlMatcher = createInternalUrlMatcher;
window.handleProtocolLinkClick = handleProtocolLinkClick;
