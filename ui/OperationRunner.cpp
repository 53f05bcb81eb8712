// Running one device operation in the modal progress dialog, moving its bar, and showing
// its result: the boxes, the differences dialog, the saved image.

#include "OperationRunner.h"

#include "DifferencesFormUnit.h"
#include "ImageConverterUnit.h"
#include "MainFormUnit.h"
#include "ProgressFormUnit.h"
#include "UiCommonUnit.h"

#include <QLabel>
#include <QProgressBar>

#include <utility>

namespace kiv {

void TOperationRunner::Run(int Operation, const QString& Status, int Maximum, std::string ImageFile)
{
    ImageFileName_ = std::move(ImageFile);
    WriteTarget_.reset();
    if (Operation == TProgressForm::opWrite)
        WriteTarget_ = MainForm_.Updater().DeviceIdentity();
    TProgressForm form(MainForm_);
    Progress_ = &form;
    Cancel_.Clear();
    form.Operation = Operation;
    form.statusLabel->setText(Status);
    form.progressBar->setMaximum(Maximum);
    form.exec();  // Progress_, a QPointer, clears itself when the form goes
}

TProgressForm* TOperationRunner::Form() const { return Progress_.data(); }

void TOperationRunner::Step(std::int32_t Position, std::int32_t Total, const std::string& Text)
{
    MainForm_.Journal().Step(Position);
    if (!Progress_)
        return;
    if (!Text.empty())
        Progress_->statusLabel->setText(Q(Text));
    if (Total <= 0) {
        Progress_->CloseWhenIdle();
        return;
    }
    // Where the operation says it stands, not a count of calls: a stray or repeated step
    // cannot run the bar ahead.
    Progress_->progressBar->setValue(Position);
}

void TOperationRunner::WriteFinished(TKivUpdater& Sender, const TWriteVerifyResult& Result)
{
    const QString caption = QStringLiteral("Окончание записи");
    TWindowJournal& journal = MainForm_.Journal();
    switch (Result.Outcome) {
    case TWriteVerifyOutcome::CancelledBeforeStart:
        journal.Finish(JournalResult::Cancelled, CancelledBeforeStartText);
        MainForm_.Dialogs().Information(&MainForm_, QStringLiteral("Запись отменена"),
                                        Q(CancelledBeforeStartText));
        break;
    case TWriteVerifyOutcome::WriteCancelled:
        // The state memo says the device is half-written; the journal's entry ends with the
        // dialog, as any cancelled operation's does.
        break;
    case TWriteVerifyOutcome::Identical:
        journal.Finish(JournalResult::Ok, {}, !Sender.IsHalfWritten());
        MainForm_.Dialogs().Information(&MainForm_, caption,
                                        QStringLiteral("Запись прошивки успешно завершена!\n"
                                                       "Прошивки в файле и в приборе совпадают!"));
        break;
    case TWriteVerifyOutcome::Different:
        CompareFinished(Sender, Result.Differences);
        break;
    case TWriteVerifyOutcome::VerificationCancelled:
        journal.Finish(JournalResult::Cancelled, VerificationCancelledText, !Sender.IsHalfWritten());
        MainForm_.Dialogs().Information(&MainForm_, caption,
                                        QStringLiteral("Все страницы записаны, прибор подтвердил каждую.\n") +
                                            Q(VerificationCancelledText));
        break;
    }
}

void TOperationRunner::CompareFinished(TKivUpdater& Sender, const std::vector<std::string>& Differences)
{
    // A write's verification, or a comparison of its own: either ends here.
    MainForm_.Journal().Finish(Differences.empty() ? JournalResult::Ok : JournalResult::Different,
                               Differences.empty() ? std::string() : "Прошивки в файле и в приборе различаются",
                               Form() && Form()->Operation == TProgressForm::opWrite
                                   ? std::optional(!Sender.IsHalfWritten())
                                   : std::nullopt);
    if (Differences.empty()) {
        MainForm_.Dialogs().Information(&MainForm_, QStringLiteral("Результат сравнения"),
                                        QStringLiteral("Прошивки в файле и в приборе совпадают!"));
        return;
    }
    TDifferencesForm form(&MainForm_);
    const int rows = static_cast<int>(Differences.size() / 3);
    form.SetRowCount(rows + 1);
    for (int k = 0; k < rows; ++k)
        for (int column = 0; column < 3; ++column)
            form.SetCell(column, k + 1, Q(Differences[static_cast<std::size_t>(3 * k + column)]));
    MainForm_.Dialogs().Exec(form);
}

void TOperationRunner::ImageRead(TKivUpdater& Sender, const TImage& Image)
{
    const TBootHeader& header = Sender.GetDeviceHeader();
    MainForm_.SetHeaderValues(BootHeaderToList(header));
    const std::vector<std::string>& values = MainForm_.HeaderValues();
    const std::vector<TField>& fields = MainForm_.Settings().Fields();
    TAttributeList tags;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A settings document with a short field list still gives a loadable file.
        const std::string tag = i < fields.size() ? fields[i].Name : std::string(HeaderFieldNames[i]);
        tags.emplace_back(tag, values[i]);
    }
    TImageConverter converter(ImageDocument_);
    converter.SetImage(Image, header.AppDeviceID, header.AppVersion, header.AppConfigurator,
                       Sender.GetBootAddress());
    converter.SaveToFile(ImageFileName_, tags);
    MainForm_.Journal().ImageSaved(ImageFileName_, header.AppVersion);
    MainForm_.Journal().Finish(JournalResult::Ok);
    MainForm_.Dialogs().Information(&MainForm_, QStringLiteral("Окончание считывания"),
                                    QStringLiteral("Образ прибора сохранён: ") + Q(ImageFileName_));
}

}  // namespace kiv
