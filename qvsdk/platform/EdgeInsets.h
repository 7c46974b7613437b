#pragma once

namespace qvsdk {

/// Distances of the four edges of a rectangle, in doubles.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

}  // namespace qvsdk
