/*
 * Converts UTF-8 test text with iconv in one call and makes a FIFO to return beside /dev/zero;
 * failures are reported through gtest without ending the test.
 */
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>

namespace kiv::test {

std::string EncodeUtf8As(const std::string& Utf8, const char* Encoding)
{
    iconv_t cd = iconv_open(Encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv does not know " << Encoding;
        return {};
    }
    std::string in = Utf8;
    // One input byte yields at most four, as ASCII does in UTF-32; the extra four keep the buffer
    // non-empty for empty text.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) {
        ADD_FAILURE() << "the text cannot be put in " << Encoding;
        return {};
    }
    // iconv lowered outLeft by the bytes it wrote.
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<std::string> NonRegularFiles(const std::string& Folder)
{
    const std::string fifo = Folder + "/fifo.kfu";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    return {fifo, "/dev/zero"};
}

}  // namespace kiv::test
