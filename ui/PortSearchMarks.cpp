/*
 * Filters the requested ports down to those in the combo box, probes them on a worker thread and
 * rewrites the lines of those that answered. The answers come back as a queued call to Apply,
 * which passes each one to Mark. The list, the label and the Marked_ count are touched outside the
 * worker only, so they need no lock.
 */
#include "PortSearchMarks.h"

#include "UiCommonUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>

namespace kiv {

TPortSearchMarks::TPortSearchMarks(QComboBox& List, QLabel& Status,
                                   std::function<QString(std::int32_t)> DeviceName)
    : List_(List), Status_(Status), DeviceName_(std::move(DeviceName))
{
}

TPortSearchMarks::~TPortSearchMarks() { Stop(); }

void TPortSearchMarks::Start(const std::vector<std::string>& Ports)
{
    std::vector<std::string> listed;
    for (const std::string& port : Ports)
        if (List_.findData(Q(port)) >= 0)
            listed.push_back(port);
    if (listed.empty())
        return;
    Status_.setText(QStringLiteral("Поиск приборов на портах USB..."));
    // The worker gets its own copy of the names, since the caller's vector may be gone before the
    // search ends.
    Search_ = std::jthread([this, listed](std::stop_token Stop) {
        std::vector<TPortAnswer> answers = SearchPorts(listed, PortSearchWait, Stop);
        if (Stop.stop_requested())
            return;
        // Posted to this object: a search stopped by the destructor joins first, and Qt drops
        // what is still posted to an object that goes.
        QMetaObject::invokeMethod(this, [this, answers = std::move(answers)] { Apply(answers); },
                                  Qt::QueuedConnection);
    });
}

void TPortSearchMarks::Stop()
{
    if (!Search_.joinable())
        return;
    // Without the request, join would wait for the whole search to run out.
    Search_.request_stop();
    Search_.join();
}

void TPortSearchMarks::Mark(const QString& Port, std::int32_t DeviceType)
{
    const int index = List_.findData(Port);
    if (index < 0)
        return;
    // Removing a line can shift the current index, so the choice is remembered by port name and
    // looked up again at the end, even when the chosen port is the one that moves.
    const QString chosen = List_.currentData().toString();
    const QString device = DeviceName_(DeviceType);
    const QString text = List_.itemText(index) + QStringLiteral("  — прибор ") +
                         (device.isEmpty() ? QString::number(DeviceType) : device);
    List_.removeItem(index);
    // Marked_ is the next free row of the marked block: the first marked port goes to row 0, the
    // second to row 1, so they keep the order of marking.
    List_.insertItem(Marked_++, text, Port);
    List_.setCurrentIndex(List_.findData(chosen));
}

void TPortSearchMarks::Apply(const std::vector<TPortAnswer>& Answers)
{
    int found = 0;
    for (const TPortAnswer& answer : Answers)
        if (answer.Answered) {
            Mark(Q(answer.Port), answer.AppDeviceID);
            ++found;
        }
    Status_.setText(found > 0 ? QStringLiteral("Приборы найдены на портах в начале списка")
                              : QStringLiteral("На портах USB приборы не найдены"));
}

}  // namespace kiv
