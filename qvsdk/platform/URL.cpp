#include "qvsdk/platform/URL.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>

namespace qvsdk {

std::optional<URL> URL::fromString(std::string_view text) {
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
    URL url;
    url.text_ = std::string(text);
    url.loggedText_ = url.text_;
    if (view.has_password()) {
        boost::urls::url redacted(view);
        redacted.set_password("***");
        url.loggedText_ = std::string(redacted.buffer());
    }
    if (view.has_scheme()) {
        url.scheme_ = std::string(view.scheme());
        std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    // After an authority the path is empty or begins with "/". Boost.URL 1.81 lets a text such as
    // "http://host:80x" or "http://host:-1/a" through as port digits followed by a relative path.
    if (view.has_authority() && !view.encoded_path().empty() && !view.encoded_path().starts_with('/')) {
        return std::nullopt;
    }
    if (view.has_authority()) {
        url.host_ = std::string(view.encoded_host_address());
        if (view.has_port()) {
            // "host:" with nothing after the colon names no port; a port must fit 16 bits.
            const auto digits = view.port();
            if (!digits.empty()) {
                unsigned long value = 0;
                for (char c : digits) {
                    value = value * 10 + static_cast<unsigned long>(c - '0');
                    if (value > 65535) {
                        return std::nullopt;
                    }
                }
                url.port_ = static_cast<std::uint16_t>(value);
            }
        }
    }
    url.path_ = std::string(view.encoded_path());
    if (view.has_query()) {
        url.query_ = std::string(view.encoded_query());
    }
    return url;
}

std::uint16_t URL::effectivePort() const {
    if (port_) {
        return *port_;
    }
    return isSecure() ? 443 : 80;
}

std::string URL::requestTarget() const {
    std::string target = path_.empty() ? "/" : path_;
    if (query_) {
        target += "?" + *query_;
    }
    return target;
}

}  // namespace qvsdk
