#include "JournalBacklog.h"

#include "JournalPlatform.h"
#include "JournalTime.h"
#include "SqliteStore.h"
#include "Trace.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

namespace kiv {
namespace {

using TJson = nlohmann::ordered_json;

std::filesystem::path PathOf(const std::string& Utf8)
{
    return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}

template <class T>
TJson Optional(const std::optional<T>& Value)
{
    return Value ? TJson(*Value) : TJson(nullptr);
}

template <class T>
std::optional<T> OptionalOf(const TJson& Object, const char* Name)
{
    const auto it = Object.find(Name);
    if (it == Object.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

TJson ToJson(const TJournalEntry& E)
{
    const bool ended = E.Ended != TJournalEntry{}.Ended;
    return TJson{{"id", E.Id},
                 {"started", journal::UtcText(E.Started)},
                 {"ended", ended ? TJson(journal::UtcText(E.Ended)) : TJson(nullptr)},
                 {"station", E.Station},
                 {"operator", E.Operator},
                 {"programVersion", E.ProgramVersion},
                 {"port", E.Port},
                 {"deviceType", Optional(E.DeviceType)},
                 {"deviceName", E.DeviceName},
                 {"versionBefore", Optional(E.VersionBefore)},
                 {"mac", Optional(E.MAC)},
                 {"fileName", E.FileName},
                 {"fileSha256", E.FileSha256},
                 {"fileAppVersion", Optional(E.FileAppVersion)},
                 {"operation", E.Operation},
                 {"result", E.Result},
                 {"pagesWritten", E.PagesWritten},
                 {"seconds", E.Seconds},
                 {"message", E.Message},
                 {"complete", Optional(E.Complete)},
                 {"warning", E.Warning}};
}

TJournalEntry FromJson(const TJson& J)
{
    TJournalEntry e;
    e.Id = J.at("id").get<std::string>();
    e.Started = journal::ParseUtcText(J.at("started").get<std::string>());
    if (const auto ended = OptionalOf<std::string>(J, "ended"))
        e.Ended = journal::ParseUtcText(*ended);
    e.Station = J.value("station", "");
    e.Operator = J.value("operator", "");
    e.ProgramVersion = J.value("programVersion", "");
    e.Port = J.value("port", "");
    e.DeviceType = OptionalOf<std::int32_t>(J, "deviceType");
    e.DeviceName = J.value("deviceName", "");
    e.VersionBefore = OptionalOf<std::int32_t>(J, "versionBefore");
    e.MAC = OptionalOf<std::uint32_t>(J, "mac");
    e.FileName = J.value("fileName", "");
    e.FileSha256 = J.value("fileSha256", "");
    e.FileAppVersion = OptionalOf<std::int32_t>(J, "fileAppVersion");
    e.Operation = J.at("operation").get<std::string>();
    e.Result = J.at("result").get<std::string>();
    e.PagesWritten = J.value("pagesWritten", 0);
    e.Seconds = J.value("seconds", 0.0);
    e.Message = J.value("message", "");
    e.Complete = OptionalOf<bool>(J, "complete");
    e.Warning = J.value("warning", "");
    return e;
}

// Appends Entries to Spool, one JSON object a line; false when the file did not take them all.
bool AppendSpool(const std::string& Spool, const std::vector<TJournalEntry>& Entries)
{
    if (Entries.empty())
        return true;
    std::string text;
    for (const TJournalEntry& entry : Entries)
        text += ToJson(entry).dump() + '\n';
    std::ofstream out(PathOf(Spool), std::ios::binary | std::ios::app);
    out << text;
    out.flush();
    return out.good();
}

// Replaces File with Entries whole (through a temporary file and a rename, so a kill never
// leaves it half-written); an empty list removes it. False when the file did not take them.
bool ReplaceWith(const std::string& File, const std::vector<TJournalEntry>& Entries)
{
    std::error_code ec;
    if (Entries.empty()) {
        std::filesystem::remove(PathOf(File), ec);
        return !ec;
    }
    const std::string temporary = File + TemporarySuffix;
    std::filesystem::remove(PathOf(temporary), ec);
    if (!AppendSpool(temporary, Entries)) {
        std::filesystem::remove(PathOf(temporary), ec);
        return false;
    }
    std::filesystem::rename(PathOf(temporary), PathOf(File), ec);
    return !ec;
}

// Takes the spool file Claimed (already renamed away from where others look) into Journal.
std::size_t WriteClaimed(IJournal& Journal, const std::string& Spool, const std::string& Claimed)
{
    std::error_code ec;
    std::vector<TJournalEntry> entries;
    {
        std::ifstream in(PathOf(Claimed), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty())
                continue;
            try {
                entries.push_back(FromJson(TJson::parse(line)));
            } catch (const std::exception& e) {
                // A line cut short by a crash while it was appended: the rest still counts.
                Trace("Журнал: строка файла " + Spool + " не прочитана: " + e.what());
            }
        }
    }
    std::size_t written = 0;
    try {
        for (; written < entries.size(); ++written)
            Journal.Finish(entries[written]);
    } catch (const EJournalError&) {
        if (AppendSpool(Spool, {entries.begin() + static_cast<std::ptrdiff_t>(written), entries.end()}))
            std::filesystem::remove(PathOf(Claimed), ec);
        throw;
    }
    std::filesystem::remove(PathOf(Claimed), ec);
    return written;
}

}  // namespace

std::string SpoolPathOf(const std::string& JournalFile) { return JournalFile + ".spool"; }

std::size_t WriteSpool(IJournal& Journal, const std::string& Spool)
{
    // The spool itself, then the files beside it that start with its name: the results a
    // program kept while it waited (killed before it could settle them) and spools claimed by
    // a start that ended before it wrote them in. Writing a result twice is harmless: Finish
    // stores a row by its id.
    std::vector<std::string> files;
    std::error_code ec;
    if (std::filesystem::exists(PathOf(Spool), ec))
        files.push_back(Spool);
    const std::filesystem::path spoolPath = PathOf(Spool);
    const std::filesystem::path folder = spoolPath.has_parent_path() ? spoolPath.parent_path() : ".";
    const std::u8string prefix = spoolPath.filename().u8string() + u8".";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        const std::u8string temporary(TemporarySuffix, TemporarySuffix + std::char_traits<char>::length(TemporarySuffix));
        if (name.starts_with(prefix) && !name.ends_with(temporary) && it->is_regular_file(ec)) {
            const std::u8string full = it->path().u8string();
            files.emplace_back(full.begin(), full.end());
        }
    }
    std::size_t written = 0;
    for (const std::string& file : files) {
        // Claimed by a new name first: a start beside this one never takes the same file.
        const std::string claimed = Spool + "." + journal::NewUuid() + ClaimedSuffix;
        std::filesystem::rename(PathOf(file), PathOf(claimed), ec);
        if (ec)
            continue;
        written += WriteClaimed(Journal, Spool, claimed);
    }
    return written;
}

TResultBacklog::TResultBacklog(TOpen Open, std::string Spool, std::chrono::milliseconds RetryInterval)
    : Open_(std::move(Open)),
      Spool_(std::move(Spool)),
      Pending_(Spool_ + "." + journal::NewUuid() + PendingSuffix),
      RetryInterval_(RetryInterval)
{
    Thread_ = std::jthread([this](std::stop_token Stop) { Retry(Stop); });
}

TResultBacklog::~TResultBacklog()
{
    Thread_.request_stop();
    Changed_.notify_all();
}

void TResultBacklog::Keep(const TJournalEntry& Entry)
{
    {
        std::lock_guard lock(Mutex_);
        // After the end's wait nothing retries: straight into the spool.
        if (Settled_ && AppendSpool(Spool_, {Entry}))
            return;
        const auto same = std::find_if(Waiting_.begin(), Waiting_.end(),
                                       [&](const TJournalEntry& E) { return E.Id == Entry.Id; });
        if (same != Waiting_.end())
            *same = Entry;
        else
            Waiting_.push_back(Entry);
        // On disk at once: a program killed while it waits leaves them for the next start.
        if (!ReplaceWith(Pending_, Waiting_))
            Trace("Журнал: ждущие результаты не сохранены в " + Pending_);
    }
    Changed_.notify_all();
}

std::size_t TResultBacklog::Count() const
{
    std::lock_guard lock(Mutex_);
    return Waiting_.size();
}

std::string TResultBacklog::Problem() const
{
    std::lock_guard lock(Mutex_);
    return Problem_;
}

bool TResultBacklog::TryOnce(std::unique_ptr<IJournal>& Journal)
{
    std::vector<TJournalEntry> batch;
    {
        std::lock_guard lock(Mutex_);
        if (Waiting_.empty())
            return true;
        batch = Waiting_;
        Trying_ = true;
    }
    std::vector<std::string> done;
    std::string problem;
    try {
        if (!Journal)
            Journal = Open_();
        for (const TJournalEntry& entry : batch) {
            Journal->Finish(entry);
            done.push_back(entry.Id);
        }
    } catch (const std::exception& e) {
        problem = e.what();
        // A connection that failed may be the trouble (a file replaced, a folder gone).
        Journal.reset();
    }
    std::lock_guard lock(Mutex_);
    std::erase_if(Waiting_, [&](const TJournalEntry& E) {
        return std::find(done.begin(), done.end(), E.Id) != done.end();
    });
    if (!done.empty())
        ReplaceWith(Pending_, Waiting_);
    Problem_ = problem;
    Trying_ = false;
    Changed_.notify_all();
    return Waiting_.empty();
}

void TResultBacklog::Retry(std::stop_token Stop)
{
    std::unique_ptr<IJournal> journal;
    while (!Stop.stop_requested()) {
        {
            std::unique_lock lock(Mutex_);
            if (!Changed_.wait(lock, Stop, [&] { return !Waiting_.empty(); }))
                break;
        }
        if (TryOnce(journal))
            continue;
        // The journal refused: again after the interval, sooner only for a stop.
        std::unique_lock lock(Mutex_);
        Changed_.wait_for(lock, Stop, RetryInterval_, [] { return false; });
    }
}

TResultBacklog::TSettled TResultBacklog::Settle(std::chrono::milliseconds Timeout)
{
    {
        std::unique_lock lock(Mutex_);
        Changed_.wait_for(lock, Timeout, [&] { return Waiting_.empty() && !Trying_; });
    }
    Thread_.request_stop();
    Changed_.notify_all();
    if (Thread_.joinable())
        Thread_.join();
    std::lock_guard lock(Mutex_);
    Settled_ = true;
    TSettled settled;
    settled.Problem = Problem_;
    if (Waiting_.empty())
        return settled;
    if (AppendSpool(Spool_, Waiting_)) {
        ReplaceWith(Pending_, {});
        settled.Spooled = Waiting_.size();
    } else {
        settled.Lost = Waiting_.size();
        settled.Problem += (settled.Problem.empty() ? "" : "; ") + std::string("файл ") + Spool_ +
                           " не записан";
    }
    Waiting_.clear();
    return settled;
}

}  // namespace kiv
