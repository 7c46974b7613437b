#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdk {

/// A parsed URL (absolute or relative reference). Made only from text that parses; text that does
/// not parse is no URL.
class QVSDK_EXPORT URL {
public:
    /// Parses `text` as a URI reference; returns no URL when it does not parse.
    static std::optional<URL> fromString(std::string_view text);

    /// The URL's text, exactly as given.
    const std::string& absoluteString() const { return text_; }
    /// Scheme in lower case ("http", "https"), empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    /// Host as written, without the brackets of an IPv6 literal; empty when there is none.
    const std::string& host() const { return host_; }
    /// Port when the URL names one.
    std::optional<std::uint16_t> port() const { return port_; }
    /// The port to connect to: the URL's port, or the scheme's default (443 for https, 80 otherwise).
    std::uint16_t effectivePort() const;
    /// Path as written (percent-encoded); empty when there is none.
    const std::string& path() const { return path_; }
    /// Path and query as sent in an HTTP request target ("/" when the path is empty).
    std::string requestTarget() const;
    /// True for the scheme https.
    bool isSecure() const { return scheme_ == "https"; }
    /// The URL's text as logs show it: a password in it is replaced by "***".
    const std::string& debugDescription() const { return loggedText_; }

    /// Equal when the texts are equal.
    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    URL() = default;
    std::string text_;
    std::string loggedText_;
    std::string scheme_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
};

}  // namespace qvsdk
