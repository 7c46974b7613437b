/*
 * Turns a location fix into the fixed-point fields of the 48-byte location block and writes that
 * block out little-endian. setLocation rebuilds validFields and source under the mutex and scales
 * each value it takes. The readers lock the same mutex, and locationHeaderData encodes a copy
 * taken by locationHeader, so the bytes come from one consistent block and the lock is not held
 * while encoding.
 */
#include "qvsdk/video/QVSDKLocationData.h"

#include "qvsdk/platform/Console.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace qvsdk {

namespace {

/// `value` × `factor` truncated toward zero, of which the low 32 bits are kept (so a negative
/// product is stored as its two's complement). A product that is not a number gives 0.
std::uint32_t scaled(double value, double factor) {
    constexpr double twoTo32 = 4294967296.0;
    // Example: a latitude of -33.5 becomes 146.5 and then 1465000000; an altitude of -12.34 m
    // gives -1234, which the steps below store as 4294966062.
    const double product = std::trunc(value * factor);
    if (!std::isfinite(product)) {
        return 0;
    }
    double low = std::fmod(product, twoTo32);  // exact for any finite value
    // fmod keeps the sign of the product, so a negative remainder is moved into 0 to 2^32-1 by
    // adding 2^32.
    if (low < 0) {
        low += twoTo32;
    }
    return static_cast<std::uint32_t>(low);
}

/// A date as the console shows one: "yyyy-MM-dd HH:mm:ss +0000" in UTC.
std::string consoleDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    char text[40] = "";
    // If the time cannot be broken down, the text stays empty and the console line shows no date.
    if (gmtime_r(&seconds, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    }
    return text;
}

}  // namespace

std::shared_ptr<QVSDKLocationData> QVSDKLocationData::create() {
    return std::shared_ptr<QVSDKLocationData>(new QVSDKLocationData());
}

QVSDKLocationData::QVSDKLocationData() { header_.headerSize = kLocationHeaderSize; }

void QVSDKLocationData::setLocation(const LocationFix& fix) {
    console("Date: %s Lat: %f Long: %f Alt: %f", consoleDate(fix.timestamp).c_str(), fix.coordinate.latitude,
            fix.coordinate.longitude, fix.altitude);
    std::lock_guard lock(mutex_);
    // Both are cleared on each fix, so a value this fix lacks is not left marked valid, or source
    // left at 1, from an earlier fix.
    header_.validFields = 0;
    header_.source = 0;
    if (fix.horizontalAccuracy >= 0) {
        const double latitude = fix.coordinate.latitude;
        const double longitude = fix.coordinate.longitude;
        // Negative coordinates are shifted so the stored fields are never negative: a longitude of
        // -73.9 is stored as 286.1 × 10^7.
        header_.latitude = scaled(latitude < 0 ? latitude + 180 : latitude, 1e7);
        header_.longitude = scaled(longitude < 0 ? longitude + 360 : longitude, 1e7);
        header_.horizontalAccuracy = scaled(fix.horizontalAccuracy, 100);
        header_.validFields |=
            QVSDKLocationValidLongitude | QVSDKLocationValidLatitude | QVSDKLocationValidHorizontalAccuracy;
    }
    if (fix.verticalAccuracy >= 0) {
        // Altitude is gated by the vertical accuracy, not by its own sign, so a negative altitude
        // is kept and stored as two's complement.
        header_.altitude = scaled(fix.altitude, 100);
        header_.verticalAccuracy = scaled(fix.verticalAccuracy, 100);
        header_.validFields |= QVSDKLocationValidAltitude | QVSDKLocationValidVerticalAccuracy;
        header_.source = 1;
    }
    if (fix.speed >= 0) {
        header_.speed = scaled(fix.speed, 100);
        header_.validFields |= QVSDKLocationValidSpeed;
    }
    if (fix.course >= 0) {
        header_.azimuth = scaled(fix.course, 1e7);
        header_.validFields |= QVSDKLocationValidAzimuth;
    }
}

std::size_t QVSDKLocationData::locationHeaderSize() const {
    std::lock_guard lock(mutex_);
    return header_.headerSize;
}

bool QVSDKLocationData::hasValidLocation() const {
    std::lock_guard lock(mutex_);
    return header_.validFields != 0;
}

std::vector<std::uint8_t> QVSDKLocationData::locationHeaderData() const {
    // The copy is taken under the lock, so the twelve fields below come from a single fix even
    // while setLocation runs on another thread.
    const QVSDKLocationHeader header = locationHeader();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kLocationHeaderSize);
    for (const std::uint32_t field :
         {header.headerSize, header.version, header.source, header.reserved, header.validFields, header.longitude,
          header.latitude, header.altitude, header.horizontalAccuracy, header.verticalAccuracy, header.speed,
          header.azimuth}) {
        appendLittleEndian(bytes, field, 4);
    }
    // This only ever shrinks the bytes: the twelve fields always make 48 bytes, and a headerSize
    // below 48 cuts the block to that many.
    bytes.resize(std::min<std::size_t>(header.headerSize, kLocationHeaderSize));
    return bytes;
}

QVSDKLocationHeader QVSDKLocationData::locationHeader() const {
    std::lock_guard lock(mutex_);
    return header_;
}

}  // namespace qvsdk
