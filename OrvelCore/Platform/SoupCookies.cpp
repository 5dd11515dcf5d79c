/*
 * Converts cookies field by field in both directions, filling in "/" for a missing path and
 * carrying expiry as whole Unix seconds, where no expiry means a session cookie.
 */
#include "OrvelCore/Platform/SoupCookies.h"

namespace orvel {

Cookie cookieFromSoup(SoupCookie* soup)
{
    Cookie cookie;
    // A null string must not reach std::string, so each text getter is checked before its result
    // is copied.
    cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
    cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
    cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
    cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
    if (GDateTime* expires = soup_cookie_get_expires(soup))
        cookie.expires = g_date_time_to_unix(expires);
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.httpOnly = soup_cookie_get_http_only(soup);
    // A policy outside these three cases leaves `sameSite` as the record's default.
    switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_NONE:
        cookie.sameSite = "None";
        break;
    case SOUP_SAME_SITE_POLICY_LAX:
        cookie.sameSite = "Lax";
        break;
    case SOUP_SAME_SITE_POLICY_STRICT:
        cookie.sameSite = "Strict";
        break;
    }
    return cookie;
}

SoupCookie* cookieToSoup(const Cookie& cookie)
{
    // A max age of -1 makes a session cookie; an absolute expiry, if there is one, replaces that
    // below.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
    if (cookie.expires) {
        GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
        soup_cookie_set_expires(soup, expires);
        // The cookie holds its own reference to the date, so only the local one is dropped here.
        g_date_time_unref(expires);
    }
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.httpOnly);
    // The match is exact, so any other text, "lax" included, keeps the policy that libsoup gave
    // the new cookie.
    if (cookie.sameSite == "None")
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE);
    else if (cookie.sameSite == "Strict")
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
    else if (cookie.sameSite == "Lax")
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
    return soup;
}

} // namespace orvel
