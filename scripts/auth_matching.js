// Sign-in recognition: runs at document start in every frame, after the URL
// utilities. Sign-in (OAuth, SSO) pages must stay inside the app, because
// the session they create belongs to the app's own cookie store; the link
// routers ask these functions before sending anything to the system
// browser. The script has a function scope of its own; the functions are
// published on window, where the later scripts of the same document take
// them at document start.

const KIVO_SIGN_IN_PATTERNS = Object.freeze({
  // The Apple ID sign-in host. Its popups are the one kind of sign-in popup
  // that is tried as a real popup first, so the event script compares
  // hosts with it too (its APPLE_ID_HOST).
  appleIdHost: 'appleid.apple.com',

  // Hosts that serve nothing but sign-in, each matched against the whole
  // host: Google's account host in its global and country forms
  // (accounts.google.de, accounts.google.co.uk, accounts.google.com.br),
  // Microsoft's identity platform and Apple ID.
  googleAccountsHost: /^accounts\.google\.(?:com|[a-z]{2}|(?:com|co)\.[a-z]{2})$/,
  hosts: Object.freeze(['login.microsoftonline.com', 'appleid.apple.com']),

  // A sign-in word as a whole path segment anywhere in the path, so /login
  // and /tenant/login count but /login-tips does not.
  path: /\/(?:oauth2?|auth|authorize|signin|login|servicelogin)(?:\/|$)/,

  // Facebook's login dialog, with or without an API version segment first.
  dialogHost: /^(?:www\.)?facebook\.com$/,
  dialogPath: /^\/(?:[^/]+\/)?dialog(?:\/|$)/,

  // Enterprise identity providers give each customer a host under their
  // own domain; only a whole label may precede the domain.
  enterpriseDomains: Object.freeze(['okta.com', 'onelogin.com']),

  // SAML, OIDC and ADFS endpoints that single sign-on products serve under
  // a customer's own host; ordinary settings pages about SSO match none.
  enterprisePaths: Object.freeze([
    /\/saml2?\/(sso|acs|login|metadata|consume|redirect|callback|continue)/,
    /\/sso\/(saml|oidc|oauth|login|authorize|redirect|callback|acs|start|continue|metadata)/,
    /\/adfs\/ls\b/,
  ]),

  // Window names that sign-in libraries give their popups; compared exactly.
  windowNames: Object.freeze([
    'AppleAuthentication', 'oauth2', 'oauth', 'google-auth', 'auth-popup', 'signin', 'login',
  ]),
});

// Only the host and the path count: a sign-in address carried in a query
// parameter or a fragment (a "next" or "return_to" value, say) does not make
// an ordinary page a sign-in page.
function matchesAuthUrl(url, baseUrl = window.location.href) {
  const patterns = KIVO_SIGN_IN_PATTERNS;
  try {
    const parsed = new URL(url, baseUrl);
    const host = parsed.hostname.toLowerCase();
    const path = parsed.pathname.toLowerCase();
    const matched =
      patterns.googleAccountsHost.test(host) ||
      patterns.hosts.includes(host) ||
      patterns.path.test(path) ||
      (patterns.dialogHost.test(host) && patterns.dialogPath.test(path)) ||
      patterns.enterpriseDomains.some((domain) => host === domain || host.endsWith('.' + domain)) ||
      patterns.enterprisePaths.some((pattern) => pattern.test(path));
    if (matched) console.log('[Kivo] OAuth URL detected:', url);
    return matched;
  } catch (_) {
    return false;
  }
}

function isAuthLink(url) {
  return matchesAuthUrl(url);
}

// A popup named like a sign-in window is one whatever its first URL, since
// sign-in libraries often open it blank or on their own host first.
function isAuthPopup(url, name) {
  if (KIVO_SIGN_IN_PATTERNS.windowNames.includes(name)) return true;
  return matchesAuthUrl(url);
}

window.matchesAuthUrl = matchesAuthUrl;
window.isAuthLink = isAuthLink;
window.isAuthPopup = isAuthPopup;
