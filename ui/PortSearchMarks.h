#pragma once
// TPortSearchMarks: the port choice looks for devices while it is open. The ports where a
// device may be looked for without being asked (USB adapters and simulators) are searched at
// once in a worker thread, with nothing but the link check and the identification reads
// (SearchPorts); each port where a device answers gets its device type in its line and moves
// to the top of the list. The port the window itself holds is marked from what the window
// knows, without a search.
//
// Errors: none raised; a port that cannot be opened is simply not marked.
// Threads: GUI thread. The search runs in a thread of its own and hands its answers to the
// GUI thread through the event loop. Stop (and the destructor) ask it to end and wait until
// it has closed its ports, which takes one link cycle's stop at most, so the port chosen can
// be opened right after.

#include "PortSearchUnit.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;

namespace kiv {

class TPortSearchMarks : public QObject {
    Q_OBJECT
public:
    // List: the choice list, each item's data the port's name. DeviceName: a device type's
    // display name.
    TPortSearchMarks(QComboBox& List, QLabel& Status, std::function<QString(std::int32_t)> DeviceName);
    ~TPortSearchMarks() override;

    // Searches Ports (those of the list only).
    void Start(const std::vector<std::string>& Ports);
    void Stop();
    // Port's line says which device answers there, and moves to the top.
    void Mark(const QString& Port, std::int32_t DeviceType);

private:
    void Apply(const std::vector<TPortAnswer>& Answers);

    QComboBox& List_;
    QLabel& Status_;
    std::function<QString(std::int32_t)> DeviceName_;
    int Marked_ = 0;
    std::jthread Search_;
};

}  // namespace kiv
