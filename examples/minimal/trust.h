// What the examples share: connecting and logging in through the façade, asking the user whether to
// trust the server's certificate.
#pragma once

#include <qvsdk/api/QVMobileSDK.h>
#include <qvsdk/connection/QVMobileSDKConnectionDelegate.h>
#include <qvsdk/platform/AuthenticationChallenge.h>
#include <qvsdk/platform/RunLoop.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

// The SHA-256 fingerprint of a certificate's DER bytes, as certificate viewers show it:
// upper-case hex pairs joined by ":".
inline std::string sha256Fingerprint(const qvsdk::ServerTrust::Certificate& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        return "?";
    }
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

// Shows the server's certificate (the leaf's fingerprint, and whether the system trusts it) and asks
// on standard input whether to trust it; true for "y" or "yes". Compare the fingerprint with the one
// the server's administrator gives you before you say yes.
inline bool askToTrust(const qvsdk::AuthenticationChallenge& challenge) {
    const auto& trust = challenge.serverTrust();
    const bool validated = trust && trust->defaultValidationPassed();
    std::printf("%s:%u presents a certificate%s\n  SHA-256 %s\nTrust this server? [y/N] ", challenge.host().c_str(),
                challenge.port(), validated ? "" : " that the system does not trust",
                trust && !trust->certificates().empty() ? sha256Fingerprint(trust->certificates().front()).c_str()
                                                        : "(none)");
    std::fflush(stdout);
    std::string answer;
    const bool yes = std::getline(std::cin, answer) && (answer == "y" || answer == "yes");
    if (!yes) {
        std::printf("not trusted\n");
    }
    return yes;
}

// Keeps the trust challenge of the last Connect.
class TrustObserver : public qvsdk::QVMobileSDKConnectionDelegate {
public:
    void receiveChallengeForTrustWithInfo(const qvsdk::QVSDKTrustChallengeInfo& info) override {
        challenge = info.challenge;
    }
    std::shared_ptr<qvsdk::AuthenticationChallenge> challenge;
};

// Connects and logs in through `connectAndLogin`, which calls one of the façade's connect-and-log-in
// operations with the two handlers it is given. Over HTTPS a server met for the first time stops the
// Connect at its certificate: neither handler is called, the delegates hear
// `receiveChallengeForTrustWithInfo` instead. Then the user is asked; once they trust it, the
// certificate is approved and the operation runs again. True once logged in.
inline bool logInAskingTrust(
    const std::function<void(qvsdk::QVSDKSuccessHandler, qvsdk::QVSDKFailureHandler)>& connectAndLogin) {
    using namespace qvsdk;
    auto observer = std::make_shared<TrustObserver>();
    QVMobileSDK::addDelegate(observer);
    bool loggedIn = false;
    std::optional<QVSDKError> failure;
    for (int attempt = 0; attempt < 2 && !loggedIn && !failure; ++attempt) {
        observer->challenge.reset();
        connectAndLogin([&](const std::shared_ptr<QVSDKResponse>&) { loggedIn = true; },
                        [&](const QVSDKError& error) { failure = error; });
        // Every handler and delegate callback runs inside the main loop: run it until one has come.
        if (!RunLoop::main().runUntil([&] { return loggedIn || failure || observer->challenge; },
                                      std::chrono::seconds(60))) {
            std::printf("no answer from the server\n");
            break;
        }
        if (observer->challenge) {
            if (!askToTrust(*observer->challenge)) {
                break;
            }
            QVMobileSDK::setAuthenticationComplete(true);  // approves the certificate just shown
        }
    }
    QVMobileSDK::removeDelegate(observer);
    if (failure) {
        std::printf("log-in failed: %s\n", failure->debugDescription().c_str());
    }
    return loggedIn;
}
