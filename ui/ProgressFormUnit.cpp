#include "ProgressFormUnit.h"

#include "ComPortUnit.h"
#include "DeviceUnit.h"
#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "Trace.h"
#include "UiCommonUnit.h"
#include "WriteVerifyUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kiv {

TProgressForm::TProgressForm(TMainForm& MainForm)
    : QDialog(&MainForm, Qt::Dialog | Qt::CustomizeWindowHint), MainForm_(MainForm)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setModal(true);
    setFont(ProgramFont(16));

    // No caption bar: the frame inside draws the dialog's border wherever the window manager
    // draws none.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(2);
    outer->addWidget(frame);

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    statusLabel = new QLabel(frame);
    statusLabel->setObjectName(QStringLiteral("Label1"));
    statusLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(statusLabel);

    progressBar = new QProgressBar(frame);
    progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar->setFixedWidth(406);
    progressBar->setMinimum(0);
    progressBar->setMaximum(100);
    // A fresh QProgressBar stands at minimum - 1; the steps count from 0.
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    layout->addWidget(progressBar, 0, Qt::AlignHCenter);

    figuresLabel = new QLabel(frame);
    figuresLabel->setObjectName(QStringLiteral("lbFigures"));
    figuresLabel->setAlignment(Qt::AlignCenter);
    figuresLabel->setFont(ProgramFont(13));
    figuresLabel->setText(ProgressFigureText(0, 0, {}));  // its line counts in the fixed size
    layout->addWidget(figuresLabel);
    connect(progressBar, &QProgressBar::valueChanged, this, &TProgressForm::ShowFigures);

    cancelButton = new QPushButton(StandardGlyph(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Отмена"), frame);
    cancelButton->setObjectName(QStringLiteral("BitBtn1"));
    cancelButton->setAutoDefault(false);
    layout->addWidget(cancelButton, 0, Qt::AlignHCenter);
    connect(cancelButton, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BitBtn1Click(); }); });

    startDelayTimer = new QTimer(this);
    startDelayTimer->setObjectName(QStringLiteral("Timer1"));
    startDelayTimer->setSingleShot(true);
    startDelayTimer->setInterval(MainForm.ProgressDelayMs());
    connect(startDelayTimer, &QTimer::timeout, this, [this] { RunGuarded(this, [this] { Timer1Timer(); }); });
    startDelayTimer->start();

    adjustSize();
    setFixedSize(sizeHint());
}

QString ProgressFigureText(int Position, int Total, std::chrono::milliseconds Elapsed)
{
    QString text = QStringLiteral("Страница %1 из %2").arg(Position).arg(Total);
    if (Position <= 0 || Total <= 0)
        return text;
    const long long left = std::max(0, Total - Position);
    // Rounded up: "0:00" only when nothing is left.
    const long long seconds = (Elapsed.count() * left + Position * 1000LL - 1) / (Position * 1000LL);
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const QString secondsText = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    text += QStringLiteral(", осталось ");
    if (hours > 0)
        text += QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsText);
    else
        text += QStringLiteral("%1:%2").arg(minutes).arg(secondsText);
    return text;
}

void TProgressForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    ShowFigures(progressBar->value());
}

void TProgressForm::ShowFigures(int Value)
{
    const auto now = std::chrono::steady_clock::now();
    if (Value <= 0)
        RunStarted_ = now;
    figuresLabel->setText(ProgressFigureText(
        Value, progressBar->maximum(),
        std::chrono::duration_cast<std::chrono::milliseconds>(now - RunStarted_)));
    // QProgressBar repaints only once its value has moved by a whole chunk of the style (49 px
    // in Windows' own): on a long bar of few pages it would stay empty under "Страница 6 из 64".
    // Bar and figure are drawn together.
    progressBar->update();
}

TProgressForm::~TProgressForm()
{
    if (!Worker_.joinable())
        return;
    // Only when the dialog goes before its operation has returned (the application quits):
    // the worker may wait for the line, whose holder, the link thread, may wait for this
    // thread to run its event. Run that while waiting, or nobody would ever move.
    if (!WorkerDone_.load())
        MainForm_.RequestCancel();
    while (!WorkerDone_.load()) {
        if (!(Device_ && Device_->RunPendingLinkCall()))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Worker_.join();
}

bool TProgressForm::StopOperation()
{
    // A write stopped between pages leaves the device without a working firmware: that one
    // the user must agree to. The pages keep going while the question is open.
    if (WritingPages() &&
        !MainForm_.Dialogs().Question(this, QStringLiteral("Запись прошивки"), QString::fromUtf8(StopWriteQuestion)))
        return false;
    MainForm_.RequestCancel();
    CloseWhenIdle();
    return true;
}

void TProgressForm::BitBtn1Click() { StopOperation(); }

void TProgressForm::reject() { StopOperation(); }

void TProgressForm::CloseWhenIdle()
{
    if (Running_)
        CloseRequested_ = true;
    else
        done(QDialog::Rejected);
}

void TProgressForm::Timer1Timer()
{
    startDelayTimer->stop();
    Running_ = true;
    RunStarted_ = std::chrono::steady_clock::now();  // the wait before the start is no rate
    StartOperation();
}

void TProgressForm::Finish()
{
    Running_ = false;
    // The dialog exists for its one operation.
    done(QDialog::Rejected);
}

void TProgressForm::ShowVerification(int Blocks)
{
    Verifying_ = true;
    MainForm_.Journal().PagesWritten(MainForm_.Updater().GetCountPages());
    statusLabel->setText(QStringLiteral("Страницы записаны, идёт проверка…"));
    progressBar->setMaximum(Blocks);
    progressBar->setValue(0);
    ShowFigures(0);
}

void TProgressForm::StartOperation()
{
    TKivUpdater& updater = MainForm_.Updater();
    Device_ = updater.GetDevice();
    TMainForm* mainForm = &MainForm_;
    TCancelRequest& cancel = MainForm_.Operations().Cancel();
    const std::optional<TDeviceIdentity> target = MainForm_.Operations().WriteTarget();
    const int operation = Operation;
    // Steps reach the window's thread as queued calls, in the order they were made.
    const auto show = [this, mainForm](std::int32_t Position, std::int32_t Total) {
        QMetaObject::invokeMethod(
            this,
            [mainForm, Position, Total] {
                RunGuarded(mainForm, [&] {
                    bool ignored = false;
                    mainForm->OperationProgress(nullptr, Position, Total, ignored, std::string());
                });
            },
            Qt::QueuedConnection);
    };
    const TProgressEvent progress = [show, &cancel](TDevice&, std::int32_t Position, std::int32_t Total,
                                                    bool& Cancel, const std::string&) {
        show(Position, Total);
        Cancel = cancel.Requested();
    };
    Worker_ = std::jthread([this, &updater, &cancel, target, operation, show, progress] {
        auto result = std::make_shared<TOperationResult>();
        try {
            if (operation == opWrite) {
                TWriteVerifySteps steps;
                steps.OnWriteStep = show;
                steps.OnPagesWritten = [this, &updater] {
                    const int blocks = updater.GetCompareReadBlocks();
                    QMetaObject::invokeMethod(
                        this, [this, blocks] { RunGuarded(this, [&] { ShowVerification(blocks); }); },
                        Qt::QueuedConnection);
                };
                steps.OnVerifyStep = show;
                result->Write = std::make_shared<const TWriteVerifyResult>(
                    WriteAndVerify(updater, cancel, steps, target));
            } else {
                // The whole operation holds the line: no link event can touch the device or
                // the updater until it is over.
                std::unique_ptr<TLocalDevice::TLineHold> hold;
                if (TLocalDevice* device = updater.GetDevice())
                    hold = std::make_unique<TLocalDevice::TLineHold>(*device);
                if (operation == opCompare)
                    updater.Compare(
                        [result](TKivUpdater&, const std::vector<std::string>& Differences) {
                            result->Done = true;
                            result->Differences = Differences;
                        },
                        progress);
                else if (operation == opReadImage)
                    updater.ReadImage(
                        [result](TKivUpdater&, const TImage& Image) {
                            result->Done = true;
                            result->Image = std::make_shared<const TImage>(Image);
                        },
                        progress);
            }
        } catch (...) {
            result->Error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this, [this, result] { RunGuarded(this, [&] { OperationFinished(*result); }); },
            Qt::QueuedConnection);
        WorkerDone_ = true;
    });
}

namespace {

// What the technician is told when the device stops answering in the middle of an operation,
// and the step that mends it for that operation.
QString DeviceLostText(int Operation)
{
    const QString lost = QStringLiteral("Прибор перестал отвечать или отключён: проверьте кабель и ");
    switch (Operation) {
    case TProgressForm::opWrite: return lost + QStringLiteral("запишите прошивку ещё раз");
    case TProgressForm::opReadImage: return lost + QStringLiteral("сделайте образ ещё раз");
    default: return lost + QStringLiteral("сравните ещё раз");
    }
}

}  // namespace

void TProgressForm::OperationFinished(const TOperationResult& Result)
{
    TKivUpdater& updater = MainForm_.Updater();
    try {
        if (Result.Error)
            std::rethrow_exception(Result.Error);
        if (Operation == opWrite && Result.Write)
            MainForm_.Operations().WriteFinished(updater, *Result.Write);
        else if (Operation == opCompare && Result.Done)
            MainForm_.Operations().CompareFinished(updater, Result.Differences);
        else if (Operation == opReadImage && Result.Done && Result.Image)
            MainForm_.Operations().ImageRead(updater, *Result.Image);
    } catch (const EDeviceException& e) {
        MainForm_.CloseProgress();
        Finish();
        // The device refused a page: it is half-written now, and the box says how to mend it.
        if (Operation == opWrite && updater.IsHalfWritten())
            throw EDeviceException(e.Message() + "\n\nЗапишите прошивку ещё раз. Если ошибка повторится, "
                                                 "выключите и включите питание прибора и повторите запись.");
        throw;
    } catch (const EPortException& e) {
        // A short count or an error number tells the technician nothing: the device went
        // away. The system's own words stay in the trace.
        Trace("Ошибка порта во время операции: " + e.Message());
        MainForm_.CloseProgress();
        Finish();
        throw EPortException(S(DeviceLostText(Operation)));
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
}

}  // namespace kiv
