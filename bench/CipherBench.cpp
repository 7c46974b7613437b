// The cost of making a credential cipher and of keying it, each beside one raw BN_mod_exp of the
// same sizes (a 160-bit exponent modulo the 1024-bit SKIP modulus) measured in the same run. At the
// end the program prints each cost as a ratio to its baseline.
#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/cipher/detail/DHEncryption.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace qvsdk;

struct BignumFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

struct ContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

Bignum copyOf(const QVInt& value) { return Bignum(BN_dup(value.valPtr())); }

Bignum random160() {
    Bignum x(BN_new());
    BN_rand(x.get(), 160, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    return x;
}

/// One raw exponentiation: `base` to a 160-bit exponent modulo the SKIP modulus.
void rawModExp(benchmark::State& state, const BIGNUM* base) {
    const Bignum P = copyOf(DHKeyGenerator::create()->P());
    const Bignum x = random160();
    Bignum result(BN_new());
    std::unique_ptr<BN_CTX, ContextFree> context(BN_CTX_new());
    for (auto _ : state) {
        BN_mod_exp(result.get(), base, x.get(), P.get(), context.get());
        benchmark::DoNotOptimize(result.get());
    }
}

void BM_RawModExp_Generator(benchmark::State& state) {
    Bignum two(BN_new());
    BN_set_word(two.get(), 2);
    rawModExp(state, two.get());
}
BENCHMARK(BM_RawModExp_Generator);

void BM_DHEncryption_Create(benchmark::State& state) {
    for (auto _ : state) {
        auto cipher = DHEncryption::create();
        benchmark::DoNotOptimize(cipher.get());
    }
}
BENCHMARK(BM_DHEncryption_Create);

void BM_RawModExp_ServerValue(benchmark::State& state) {
    const Bignum serverValue = copyOf(DHKeyGenerator::create()->generateKeyPair()->publicKey());
    rawModExp(state, serverValue.get());
}
BENCHMARK(BM_RawModExp_ServerValue);

void BM_DHEncryption_Keying(benchmark::State& state) {
    const auto cipher = DHEncryption::create();
    std::vector<std::uint8_t> serverBytes = DHKeyGenerator::create()->generateKeyPair()->publicKey().data();
    std::reverse(serverBytes.begin(), serverBytes.end());
    const std::string serverText = base64StringWithLineLength(serverBytes, 0);
    for (auto _ : state) {
        cipher->generateSecretKeyFromString(serverText);
        benchmark::DoNotOptimize(cipher->pbe().get());
    }
}
BENCHMARK(BM_DHEncryption_Keying);

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        std::printf("\nratios to one raw BN_mod_exp (160-bit exponent, 1024-bit modulus):\n");
        reporter.printRatio("making a DHEncryption / BN_mod_exp(2, x, P)", "BM_DHEncryption_Create",
                            "BM_RawModExp_Generator");
        reporter.printRatio("keying it (generateSecretKeyFromString) / BN_mod_exp(Y, x, P)", "BM_DHEncryption_Keying",
                            "BM_RawModExp_ServerValue");
    });
}
