/*
 * Checks the base video connection class. A new one reports the video ID and control connection it
 * was given, has no delegate, counts as opened and uses the push method, whose number is zero. The
 * control connection is held weakly, so letting go of it clears metaConnection even while that
 * connection's set holds the video connection. A local subclass shows that method, close and the
 * finished flag behind isOpened are left to subclasses.
 */
#include "qvsdk/video/QVSDKVideoConnection.h"

#include "qvsdk/connection/QVSDKConnection.h"

#include <gtest/gtest.h>

#include <memory>

namespace qvsdk {
namespace {

const char* const kVideoID = "00112233-4455-6677-8899-AABBCCDDEEFF";

TEST(VideoConnectionBaseTest, NewConnectionCountsAsOpenAndPushes) {
    auto control = QVSDKConnection::create();
    auto video = QVSDKVideoConnection::create(control, kVideoID);
    EXPECT_EQ(video->videoID(), kVideoID);
    EXPECT_EQ(video->metaConnection(), control);
    EXPECT_EQ(video->delegate(), nullptr);
    EXPECT_TRUE(video->isOpened());
    EXPECT_EQ(video->method(), QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush);
    // Pins the enumerator's number, so reordering the method enum fails here.
    EXPECT_EQ(static_cast<std::uint32_t>(video->method()), 0u);

    video->close();
    // The base close leaves the opened state as it was; only a subclass that calls setFinished
    // changes it.
    EXPECT_TRUE(video->isOpened());
}

TEST(VideoConnectionBaseTest, ControlConnectionIsHeldWeakly) {
    auto control = QVSDKConnection::create();
    std::weak_ptr<QVSDKConnection> weakControl = control;
    auto video = QVSDKVideoConnection::create(control, kVideoID);

    // Even while the control connection keeps the video connection in its set.
    control->setVideoConnections({video});
    // This drops the only strong reference. A strong back-reference would form a cycle through the
    // set and keep both objects alive, and expired() would then stay false.
    control.reset();
    EXPECT_TRUE(weakControl.expired());
    EXPECT_EQ(video->metaConnection(), nullptr);
    EXPECT_EQ(video->videoID(), kVideoID);
}

TEST(VideoConnectionBaseTest, ConnectionWithoutControlConnection) {
    auto video = QVSDKVideoConnection::create(nullptr, kVideoID);
    EXPECT_EQ(video->metaConnection(), nullptr);
    EXPECT_TRUE(video->isOpened());
}

TEST(VideoConnectionBaseTest, SubclassesDecideOpenStateMethodAndClose) {
    class Pulling : public QVSDKVideoConnection {
    public:
        explicit Pulling(const std::shared_ptr<QVSDKConnection>& control) : QVSDKVideoConnection(control, kVideoID) {}
        QVSDKVideoConnectionMethod method() const override {
            return QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull;
        }
        // setFinished(true) is what turns isOpened false, and open() undoes it through the same
        // flag.
        void close() override { setFinished(true); }
        void open() { setFinished(false); }
    };
    auto video = std::make_shared<Pulling>(nullptr);
    std::shared_ptr<QVSDKVideoConnection> base = video;
    EXPECT_EQ(base->method(), QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull);
    base->close();
    EXPECT_FALSE(base->isOpened());
    video->open();
    EXPECT_TRUE(base->isOpened());
}

}  // namespace
}  // namespace qvsdk
