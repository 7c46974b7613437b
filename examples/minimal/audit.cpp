// A façade of one's own: `AuditedSDK` writes down every Connect before it goes out. The façade's
// composite operations (the connect-and-log-in chains among them) call the operations of the façade
// they were invoked on, so they audit too:
//
//     audit URL USER PASSWORD
#include "trust.h"

#include <qvsdk/api/QVMobileSDK.h>
#include <qvsdk/logging/QVSDKLogger.h>
#include <qvsdk/platform/RunLoop.h>

#include <chrono>
#include <cstdio>
#include <utility>

using namespace qvsdk;

class AuditedSDK : public QVMobileSDKBase<AuditedSDK> {
public:
    static inline int connects = 0;

    // Replaces the façade's Connect; an operation with several overloads would also need
    // `using QVMobileSDKBase::name;` to keep the others visible.
    static void connect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
        std::printf("audit: connect\n");
        ++connects;
        QVMobileSDKBase::connect(std::move(successHandler), std::move(failureHandler));
    }
};

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: audit URL USER PASSWORD\n");
        return 2;
    }
    qvsdk::log.setEnable(false);
    const bool loggedIn = logInAskingTrust([&](QVSDKSuccessHandler loggedIn, QVSDKFailureHandler failed) {
        AuditedSDK::connectAndLoginForURLString(argv[1], argv[2], argv[3], /*shouldSave=*/false,
                                                std::move(loggedIn), std::move(failed));
    });
    // Disconnect, and run the loop until the server has answered.
    bool disconnected = false;
    AuditedSDK::disconnect([&](const std::shared_ptr<QVSDKResponse>&) { disconnected = true; },
                           [&](const QVSDKError&) { disconnected = true; });
    RunLoop::main().runUntil([&] { return disconnected; }, std::chrono::seconds(60));
    std::printf("%s, %d connects audited\n", loggedIn ? "logged in" : "not logged in", AuditedSDK::connects);
    return loggedIn && AuditedSDK::connects > 0 ? 0 : 1;
}
