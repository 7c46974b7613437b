#pragma once

namespace qvsdk {

/// A width and a height, in doubles.
struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace qvsdk
