/*
 * Compares and decodes text through ICU: equality by the user's locale or by case folding,
 * stepping through UTF-8, and conversion of other encodings to UTF-8. The comparisons turn both
 * sides into UTF-16 first, and the encoding functions hold their converter in a smart pointer that
 * closes it on each return.
 */
#include "PlatformText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace kiv::text {
namespace {

// Ill-formed sequences become U+FFFD instead of failing.
icu::UnicodeString FromUtf8(std::string_view Text)
{
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(Text.data(), static_cast<int32_t>(Text.size())));
}

struct TConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

}  // namespace

bool SameInUserLocale(std::string_view A, std::string_view B, std::string& Failure)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_SUCCESS(status) && collator) {
        // Tertiary strength still tells case and accents apart; with normalization on, a
        // precomposed letter equals the same letter built from a base and a combining mark.
        collator->setStrength(icu::Collator::TERTIARY);
        collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    }
    if (U_FAILURE(status) || !collator) {
        Failure = u_errorName(status);
        return false;
    }
    const UCollationResult order = collator->compare(FromUtf8(A), FromUtf8(B), status);
    return U_SUCCESS(status) && order == UCOL_EQUAL;
}

// Full case folding can change the length: "Straße" equals "STRASSE".
bool SameIgnoringCase(std::string_view A, std::string_view B)
{
    return FromUtf8(A).caseCompare(FromUtf8(B), U_FOLD_CASE_DEFAULT) == 0;
}

// Index must be below Text.size(). It moves past the sequence read, and an ill-formed one gives a
// negative result: D0 96 at Index 0 returns 0x416 and leaves Index at 2.
std::int32_t NextCodePoint(std::string_view Text, std::size_t& Index)
{
    const auto* text = reinterpret_cast<const std::uint8_t*>(Text.data());
    const auto length = static_cast<std::int32_t>(Text.size());
    auto i = static_cast<std::int32_t>(Index);
    UChar32 c = 0;
    U8_NEXT(text, i, length, c);
    Index = static_cast<std::size_t>(i);
    return c;
}

bool IsKnownEncoding(const char* EncodingName)
{
    UErrorCode status = U_ZERO_ERROR;
    TConverter converter(ucnv_open(EncodingName, &status));
    return U_SUCCESS(status);
}

bool ConvertToUtf8(std::string_view Bytes, const char* EncodingName, std::string& Out)
{
    UErrorCode status = U_ZERO_ERROR;
    TConverter converter(ucnv_open(EncodingName, &status));
    if (U_FAILURE(status)) return false;
    // By default ICU substitutes for malformed input and goes on; the stop callback turns it into
    // an error status.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (Bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    icu::UnicodeString text(Bytes.data(), static_cast<int32_t>(Bytes.size()), converter.get(),
                            status);
    if (U_FAILURE(status) || text.isBogus()) return false;
    // toUTF8String appends, hence the clear. It comes after the last check, so a failed conversion
    // leaves Out as it was.
    Out.clear();
    text.toUTF8String(Out);
    return true;
}

}  // namespace kiv::text
