#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorka::web {

/// True when `text` is an absolute URL with a scheme. An empty text is not.
[[nodiscard]] bool parsesAsUrl(std::string_view text);

/// `text` with A–Z as a–z and every other byte as it was: schemes and hosts
/// compare without regard to case, and UTF-8 must pass unharmed.
[[nodiscard]] std::string lowerAscii(std::string_view text);

/// The scheme exactly as written (case kept), or nothing when `url` has none
/// or is not a URL reference at all.
[[nodiscard]] std::optional<std::string> schemeOf(std::string_view url);

/// An origin for comparison: the scheme in lower case; the host in lower
/// case for the web's own schemes (http, https, ws, wss, ftp, file), whose
/// host names are case-blind, and exactly as written for any other scheme,
/// whose host the engine keeps and compares as it is; the port filled in
/// from the scheme's default when the address names none.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

/// The origin of an absolute URL, or nothing when it does not parse.
[[nodiscard]] std::optional<Origin> originOf(std::string_view url);

/// The origin named by its parts as the engine reports them (`port` 0 when
/// it names none), made comparable as `Origin` says.
[[nodiscard]] Origin makeOrigin(std::string_view scheme, std::string_view host, int port);

/// The default port of a scheme (80 for http, 443 for https, …), 0 if none.
[[nodiscard]] int defaultPort(std::string_view scheme);

}  // namespace vorka::web
