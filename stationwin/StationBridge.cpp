/*
 * Runs the station's engine in a thread of its own and passes on what it reports as Qt signals.
 * Start launches Work, which builds the station, publishes it in Station_ and blocks in Run; Stop,
 * Retry and SetOperator reach it through that pointer. Mutex_ guards the pointer, the operator and
 * the port list.
 */
#include "StationBridge.h"

#include "CliFailure.h"

#include <sstream>

namespace kiv::stationwin {

TStationBridge::TStationBridge(QObject* Parent) : QObject(Parent)
{
    // Qt must know the type to carry it in a signal queued to another thread.
    qRegisterMetaType<cli::TPortRow>("kiv::cli::TPortRow");
}

TStationBridge::~TStationBridge()
{
    Stop();
    if (Thread_.joinable())
        Thread_.join();
}

void TStationBridge::Start(const cli::TStationOptions& Options)
{
    // The thread stays joinable after Work ends, until the destructor joins it, so a bridge starts
    // just one station in its life.
    if (Thread_.joinable())
        return;
    Thread_ = std::thread([this, Options] { Work(Options); });
}

void TStationBridge::Stop()
{
    // Set before the lock: if the station is not published yet there is nothing to wake, but Run
    // will find the flag set.
    StopRequested_ = true;
    std::lock_guard lock(Mutex_);
    if (Station_)
        Station_->Wake();
}

void TStationBridge::Retry(const QString& Port)
{
    std::lock_guard lock(Mutex_);
    if (Station_)
        Station_->Retry(Port.toStdString());
}

void TStationBridge::SetOperator(const QString& Operator)
{
    std::lock_guard lock(Mutex_);
    // Kept even without a station, so that Work can hand it over once the station is built.
    Operator_ = Operator.toStdString();
    if (Station_)
        Station_->SetOperator(Operator_);
}

void TStationBridge::Work(cli::TStationOptions Options)
{
    QString error;
    std::ostringstream journalEnd;  // what the journal says of itself at its end
    try {
        cli::TStation station(Options, *this, journalEnd);
        {
            std::lock_guard lock(Mutex_);
            if (!Operator_.empty())
                station.SetOperator(Operator_);
            Station_ = &station;
        }
        station.Run([this] { return StopRequested_.load(); });
        std::lock_guard lock(Mutex_);
        // Cleared under the lock while the station still lives, so that Stop or Retry cannot reach
        // it during its destruction.
        Station_ = nullptr;
    } catch (const std::exception& e) {
        std::lock_guard lock(Mutex_);
        Station_ = nullptr;
        error = QString::fromStdString(cli::FailureOf(e).Message);
    }
    if (!journalEnd.str().empty())
        emit MessageTold(QString::fromStdString(journalEnd.str()).trimmed(), {});
    Finished_ = true;
    emit Stopped(error);
}

std::size_t TStationBridge::AddPort(const std::string& Port, const std::string& Description)
{
    std::size_t index = 0;
    {
        std::lock_guard lock(Mutex_);
        for (; index < Ports_.size(); ++index)
            if (Ports_[index] == Port)
                return index;
        Ports_.push_back(Port);
    }
    // Emitted with the lock released, so a slot that calls back into the bridge does not deadlock.
    emit PortAdded(static_cast<int>(index), QString::fromStdString(Port), QString::fromStdString(Description));
    return index;
}

void TStationBridge::Update(std::size_t Index, const cli::TPortRow& Row)
{
    emit RowChanged(static_cast<int>(Index), Row);
}

void TStationBridge::Progress(std::size_t Index, std::int32_t Position, std::int32_t Total)
{
    emit ProgressChanged(static_cast<int>(Index), Position, Total);
}

void TStationBridge::Message(std::string_view Text, std::string_view Port, std::string_view)
{
    emit MessageTold(QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())),
                     QString::fromUtf8(Port.data(), static_cast<qsizetype>(Port.size())));
}

void TStationBridge::SetPending(std::optional<std::size_t> Pending)
{
    // -1 means the journal sends nothing; 0 means it does send and no row is waiting.
    emit PendingChanged(Pending ? static_cast<qlonglong>(*Pending) : -1);
}

}  // namespace kiv::stationwin
