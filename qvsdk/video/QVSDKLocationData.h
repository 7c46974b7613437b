#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/LocationFix.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qvsdk {

/// The location block of an uploaded frame (extension flag 0x0020): twelve unsigned 32-bit fields,
/// sent little-endian in this order.
struct QVSDKLocationHeader {
    /// Size of the block in bytes: 48.
    std::uint32_t headerSize = 0;
    /// Version of the block layout.
    std::uint32_t version = 0;
    /// 1 when the last fix had a valid vertical accuracy, else 0.
    std::uint32_t source = 0;
    /// Sent as 0.
    std::uint32_t reserved = 0;
    /// Which of the fields below are valid: 0x01 longitude, 0x02 latitude, 0x04 altitude,
    /// 0x08 horizontalAccuracy, 0x10 verticalAccuracy, 0x20 speed, 0x40 azimuth.
    std::uint32_t validFields = 0;
    /// Degrees × 10^7, with 360 added to a negative longitude first.
    std::uint32_t longitude = 0;
    /// Degrees × 10^7, with 180 added to a negative latitude first.
    std::uint32_t latitude = 0;
    /// Metres × 100, two's complement when negative.
    std::uint32_t altitude = 0;
    /// Metres × 100.
    std::uint32_t horizontalAccuracy = 0;
    /// Metres × 100.
    std::uint32_t verticalAccuracy = 0;
    /// Metres per second × 100.
    std::uint32_t speed = 0;
    /// Course in degrees × 10^7.
    std::uint32_t azimuth = 0;

    /// Field-wise equality.
    friend bool operator==(const QVSDKLocationHeader&, const QVSDKLocationHeader&) = default;
};

/// Valid-field bits of `QVSDKLocationHeader::validFields`.
enum QVSDKLocationValidField : std::uint32_t {
    QVSDKLocationValidLongitude = 0x01,
    QVSDKLocationValidLatitude = 0x02,
    QVSDKLocationValidAltitude = 0x04,
    QVSDKLocationValidHorizontalAccuracy = 0x08,
    QVSDKLocationValidVerticalAccuracy = 0x10,
    QVSDKLocationValidSpeed = 0x20,
    QVSDKLocationValidAzimuth = 0x40,
};

/// The location block sent with every uploaded frame while a connection has one. The host hands it
/// each new fix; an upload thread reads it at the same time, so every member is safe from any thread.
class QVSDK_EXPORT QVSDKLocationData {
public:
    /// Size of the block on the wire.
    static constexpr std::size_t kLocationHeaderSize = 48;

    /// A zeroed block whose headerSize is 48.
    static std::shared_ptr<QVSDKLocationData> create();

    /// Takes the fields of a fix: the coordinate and horizontal accuracy when that accuracy is 0 or
    /// more, altitude and vertical accuracy (and source 1) when the vertical accuracy is, speed and
    /// course when they are. Fields of a value not taken keep their earlier contents but are no
    /// longer marked valid.
    void setLocation(const LocationFix& fix);

    /// headerSize as an integer.
    std::size_t locationHeaderSize() const;
    /// True when some field is marked valid.
    bool hasValidLocation() const;
    /// The first headerSize bytes of the block (at most the 48 it has), fields little-endian in order.
    std::vector<std::uint8_t> locationHeaderData() const;

    /// A copy of the block.
    QVSDKLocationHeader locationHeader() const;

private:
    QVSDKLocationData();

    mutable std::mutex mutex_;
    QVSDKLocationHeader header_;
};

}  // namespace qvsdk
