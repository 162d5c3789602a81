// The sample fetch's decode against a word-by-word reading: lengths on and
// beside its 8- and 32-sample blocks, the four edge words, and arrays that
// start anywhere a caller's may.
#include "board/command_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

const int kUntouched = 0x5A5A5A5A;

unsigned Edge_Word(int k) {
    static const unsigned edges[] = {0x0000, 0x00FF, 0xFF00, 0xFFFF};
    return edges[k % 4];
}

// Differs from word to word, so a sample that lands in the wrong place shows.
unsigned Spread_Word(int k) {
    return ((unsigned)k * 40503u + 12345u) & 0xFFFF;
}

struct WordPattern {
    const char *name;
    unsigned (*word)(int k);
};

template <typename T> T *Aligned_16(std::vector<T> &storage) {
    uintptr_t at = ((uintptr_t)storage.data() + 15) & ~(uintptr_t)15;
    return reinterpret_cast<T *>(at);
}

TEST(SampleDecode, MatchesWordByWordReadingAtEveryLengthAndOffset) {
    const WordPattern patterns[] = {{"edges", Edge_Word}, {"spread", Spread_Word}};
    for (const WordPattern &pattern : patterns)
        for (int count : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65535, 65536})
            for (int responseOffset : {0, 1})
                for (int dataOffset : {0, 1, 2, 3}) {
                    SCOPED_TRACE(testing::Message()
                                 << pattern.name << " count " << count << " response +"
                                 << responseOffset << " data +" << 4 * dataOffset << " bytes");
                    std::vector<BYTE> responseStorage(2 * (size_t)count + 32);
                    BYTE *response = Aligned_16(responseStorage) + responseOffset;
                    for (int k = 0; k < count; ++k) {
                        response[2 * k] = (BYTE)(pattern.word(k) >> 8);
                        response[2 * k + 1] = (BYTE)pattern.word(k);
                    }

                    // One untouched element before the array and four after it.
                    const int before = 1, after = 4;
                    std::vector<int> storage((size_t)count + 24, kUntouched);
                    int *data = Aligned_16(storage) + 4 + dataOffset;
                    int *lead = data - before;
                    std::vector<int> expected(lead, lead + before + count + after);
                    for (int k = 0; k < count; ++k)
                        expected[before + k] = (int)pattern.word(k);

                    Decode_Get_Datas(response, count, data);

                    int firstWrong = -1;
                    for (int i = 0; i < before + count + after && firstWrong < 0; ++i)
                        if (lead[i] != expected[i]) firstWrong = i;
                    ASSERT_EQ(firstWrong, -1)
                        << "element " << firstWrong - before << " holds " << std::hex
                        << lead[firstWrong] << ", not " << expected[firstWrong];
                }
}

} // namespace
