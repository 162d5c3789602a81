// The panel's token. The printed address carries it in its fragment, which
// no server is sent and no Referer holds; it is kept for this tab only
// (sessionStorage is per port) and the address bar loses it. It goes in a
// header on every API request and as a protocol of the live view's socket,
// never in a cookie: browsers send cookies to every port of the address.
const KEY = "orvelo-token";
const given = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
if (given) {
  sessionStorage.setItem(KEY, given[1]);
  history.replaceState(null, "", location.pathname + location.search);
}

export const token = sessionStorage.getItem(KEY) ?? "";

export function api(path, options = {}) {
  return fetch(path, { ...options, headers: { ...options.headers, "X-Orvelo-Token": token } });
}

export function liveSocket(path) {
  return new WebSocket(`ws://${location.host}${path}`, ["orvelo", token]);
}
