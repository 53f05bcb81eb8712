#pragma once
// TStationBridge: the station's engine (station/Station.h) on a thread of its own, told to
// the window. The engine's ports call the bridge from their threads; the bridge hands every
// change over as a signal, which reaches the window's objects queued, in the window's thread.
// The window's thread never touches a port.
//
// Errors: a station that cannot start (an invalid file, a journal that cannot be opened) is
// Stopped with the reason; nothing is raised.
// Threads: construction, Start, Stop, Retry, SetOperator and destruction from the window's
// thread; the IStationView calls from the engine's threads.

#include "Station.h"
#include "StationState.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(kiv::cli::TPortRow)

namespace kiv::stationwin {

class TStationBridge final : public QObject, public cli::IStationView {
    Q_OBJECT
public:
    explicit TStationBridge(QObject* Parent = nullptr);
    // Stops the station (after the current pages) and waits for it.
    ~TStationBridge() override;

    // Starts the engine with Options; once only.
    void Start(const cli::TStationOptions& Options);
    // Asks every port to stop after its current page; Stopped follows.
    void Stop();
    bool Running() const { return Thread_.joinable() && !Finished_.load(); }
    void Retry(const QString& Port);
    void SetOperator(const QString& Operator);

    // IStationView, from the engine's threads.
    std::size_t AddPort(const std::string& Port, const std::string& Description = {}) override;
    void Update(std::size_t Index, const cli::TPortRow& Row) override;
    void Progress(std::size_t Index, std::int32_t Position, std::int32_t Total) override;
    void Message(std::string_view Text, std::string_view Port = {}, std::string_view Event = "message") override;
    void SetPending(std::optional<std::size_t> Pending) override;

signals:
    void PortAdded(int Index, const QString& Port, const QString& Description);
    void RowChanged(int Index, const kiv::cli::TPortRow& Row);
    void ProgressChanged(int Index, int Position, int Total);
    void MessageTold(const QString& Text, const QString& Port);
    // -1: the journal sends nothing.
    void PendingChanged(qlonglong Pending);
    // The engine ended: Error empty when it ran, else why it could not start.
    void Stopped(const QString& Error);

private:
    void Work(cli::TStationOptions Options);

    std::mutex Mutex_;
    std::vector<std::string> Ports_;
    cli::TStation* Station_ = nullptr;  // while the engine runs; under Mutex_
    std::string Operator_;              // asked before the engine was there
    std::atomic<bool> StopRequested_{false};
    std::atomic<bool> Finished_{false};
    std::thread Thread_;
};

}  // namespace kiv::stationwin
