// Must not compile: the library's façade is final, since its chains call its own operations and a
// class derived from it would never be called by them. A façade of one's own is made from
// QVMobileSDKBase, which compiles.

#include "qvsdk/api/QVMobileSDK.h"

class OwnFacade : public qvsdk::QVMobileSDKBase<OwnFacade> {};

class DerivedFacade : public qvsdk::QVMobileSDK {};

int main() {
    OwnFacade::disconnect();
    DerivedFacade::disconnect();
}
