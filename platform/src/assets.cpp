/*
 * Unpacks a Brotli-compressed block held wholly in memory into a vector, draining the output
 * through a fixed 64 KiB buffer until the decoder reports the end of the stream.
 */
#include "kestrovan/platform/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace kestrovan::platform {

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                    &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // The first call was offered the whole input, so a request for more means the data is cut
        // short. The one result left, a full output buffer, goes round the loop again.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;
    }
}

}  // namespace kestrovan::platform
