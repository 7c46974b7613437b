#pragma once

namespace qvsdk {

/// A point in a plane, in doubles.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace qvsdk
