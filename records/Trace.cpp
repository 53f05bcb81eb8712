#include "Trace.h"

#include <memory>
#include <utility>

namespace kiv {
namespace {

std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

// Shared so that a line being written keeps its sink alive while another thread swaps it.
std::shared_ptr<const TTraceSink>& SinkSlot()
{
    static std::shared_ptr<const TTraceSink> slot =
        std::make_shared<const TTraceSink>(SystemLogTraceSink());
    return slot;
}

// A plain pointer to the innermost TTraceTag's text: a thread_local with a destructor is run
// at thread exit by the mingw runtime after the thread's storage may already be freed, which
// crashed threads ending on Windows.
constinit thread_local const std::string* ThreadTag = nullptr;

}  // namespace

void Trace(std::string_view line)
{
    std::shared_ptr<const TTraceSink> sink;
    {
        std::lock_guard lock(SinkMutex());
        sink = SinkSlot();
    }
    if (!sink || !*sink)
        return;
    const std::string_view tag = ThreadTag != nullptr ? std::string_view(*ThreadTag) : std::string_view();
    if (tag.empty() || (line.size() > tag.size() && line.substr(0, tag.size()) == tag && line[tag.size()] == ':')) {
        (*sink)(line);
        return;
    }
    std::string tagged;
    tagged.reserve(tag.size() + 2 + line.size());
    tagged.append(tag).append(": ").append(line);
    (*sink)(tagged);
}

TTraceTag::TTraceTag(std::string Tag) : Tag_(std::move(Tag)), Previous_(std::exchange(ThreadTag, &Tag_)) {}

TTraceTag::~TTraceTag() { ThreadTag = Previous_; }

std::string CurrentTraceTag() { return ThreadTag != nullptr ? *ThreadTag : std::string(); }

TTraceSink SetTraceSink(TTraceSink sink)
{
    std::lock_guard lock(SinkMutex());
    auto previous = SinkSlot();
    SinkSlot() = std::make_shared<const TTraceSink>(std::move(sink));
    return previous ? *previous : TTraceSink{};
}

TTraceCapture::TTraceCapture() : State_(std::make_shared<TState>())
{
    Previous_ = SetTraceSink([state = State_](std::string_view line) {
        std::lock_guard lock(state->Mutex);
        state->Lines.emplace_back(line);
    });
}

TTraceCapture::~TTraceCapture() { SetTraceSink(std::move(Previous_)); }

std::vector<std::string> TTraceCapture::Lines() const
{
    std::lock_guard lock(State_->Mutex);
    return State_->Lines;
}

void TTraceCapture::Clear()
{
    std::lock_guard lock(State_->Mutex);
    State_->Lines.clear();
}

}  // namespace kiv
