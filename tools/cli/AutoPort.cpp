/*
 * Turns the port name "auto" into a real port. The candidate ports are probed in one search,
 * exactly one of them must have answered, and its name is written over the caller's string. The
 * choice rests on the collected answers alone, so it needs no open port. The same answer text
 * serves both the error lists and the success line.
 */
#include "AutoPort.h"

#include "CliCommon.h"
#include "CliSession.h"
#include "ComPortUnit.h"
#include "SerialPortListUnit.h"

namespace kiv::cli {
namespace {

std::string DeviceText(const TPortAnswer& Answer)
{
    // The names come from the settings document, as every command shows them.
    static const TCliSession names;
    const std::string name = names.DeviceName(Answer.AppDeviceID);
    // A device the names do not cover still gets a readable text: ID 56 without a name gives
    // "прибор 56".
    std::string text = name.empty() ? "прибор " + std::to_string(Answer.AppDeviceID) : name;
    text += ", версия " + std::to_string(Answer.AppVersion);
    if (Answer.MAC)
        text += ", MAC " + Hex8(*Answer.MAC);
    if (!Answer.DeviceMessage.empty())
        text += ", " + Answer.DeviceMessage;
    return text;
}

// One line, as a failure's message is printed: the answers after a space, "; " between.
std::string Listing(const std::vector<TPortAnswer>& Answers)
{
    // The messages this is appended to end in a colon, hence the leading space: two answers give "
    // A; B", none gives an empty text.
    std::string text;
    for (const TPortAnswer& answer : Answers)
        text += (text.empty() ? " " : "; ") + AnswerText(answer);
    return text;
}

}  // namespace

std::string AnswerText(const TPortAnswer& Answer)
{
    // The reason is returned as it stands, without the port put in front.
    if (!Answer.Opened)
        return Answer.Reason;
    return Answer.Port + ": " + (Answer.Answered ? DeviceText(Answer) : "нет ответа");
}

std::string ChooseAnsweringPort(const std::vector<TPortAnswer>& Answers)
{
    std::vector<TPortAnswer> found;
    for (const TPortAnswer& answer : Answers)
        if (answer.Answered)
            found.push_back(answer);
    if (found.size() == 1)
        return found.front().Port;
    // No candidates at all gets wording of its own, since Listing would be empty and leave the
    // message ending in a bare colon.
    if (found.empty())
        throw EPortException("прибор не найден ни на одном порту; опрошены порты:" +
                             (Answers.empty() ? std::string(" нет ни одного USB-адаптера и имитатора")
                                              : Listing(Answers)));
    throw EUsageError("прибор отвечает на нескольких портах, укажите нужный в --port:" +
                      Listing(found));
}

void ResolveAutoPort(std::string& Port, std::ostream& Err)
{
    if (Port != AutoPortName)
        return;
    std::vector<std::string> candidates;
    for (const TSerialPortInfo& port : ListAutoPorts())
        candidates.push_back(port.Name);
    const std::vector<TPortAnswer> answers = SearchPorts(candidates);
    // Throws before the assignment, so after a failed search Port still holds "auto".
    Port = ChooseAnsweringPort(answers);
    for (const TPortAnswer& answer : answers)
        if (answer.Port == Port)
            Err << "Прибор найден на порту " << Printable(AnswerText(answer)) << '\n' << std::flush;
}

}  // namespace kiv::cli
