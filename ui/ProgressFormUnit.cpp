#include "ProgressFormUnit.h"

#include "ComPortUnit.h"
#include "DeviceUnit.h"
#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "UiCommonUnit.h"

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
}

void TProgressForm::BitBtn1Click()
{
    MainForm_.SetCancelRequested(true);
    CloseWhenIdle();
}

void TProgressForm::reject() { BitBtn1Click(); }

void TProgressForm::CloseWhenIdle()
{
    if (Running_)
        CloseRequested_ = true;
    else
        done(QDialog::Rejected);
}

void TProgressForm::Advance() { progressBar->setValue(progressBar->value() + 1); }

void TProgressForm::Timer1Timer()
{
    startDelayTimer->stop();
    Running_ = true;
    RunStarted_ = std::chrono::steady_clock::now();  // the wait before the start is no rate
    StartStage(Operation);
}

void TProgressForm::Finish()
{
    Running_ = false;
    if (CloseRequested_)
        done(QDialog::Rejected);
}

void TProgressForm::StartStage(int Stage)
{
    TKivUpdater& updater = MainForm_.Updater();
    TLocalDevice* device = updater.GetDevice();
    TMainForm* mainForm = &MainForm_;
    const TProgressEvent progress = [this, mainForm](TDevice&, std::int32_t Position, std::int32_t Total,
                                                     bool& Cancel, const std::string& Text) {
        QMetaObject::invokeMethod(
            this,
            [mainForm, Position, Total, Text] {
                RunGuarded(mainForm, [&] {
                    bool ignored = false;
                    mainForm->OperationProgress(nullptr, Position, Total, ignored, Text);
                });
            },
            Qt::QueuedConnection);
        Cancel = mainForm->CancelRequested();
    };
    if (Worker_.joinable())
        Worker_.join();  // the previous stage's worker has posted its end already
    Worker_ = std::jthread([this, &updater, device, Stage, progress] {
        auto result = std::make_shared<TStageResult>();
        try {
            // The whole operation holds the line: no link event can touch the device or the
            // updater until it is over.
            std::unique_ptr<TLocalDevice::TLineHold> hold;
            if (device)
                hold = std::make_unique<TLocalDevice::TLineHold>(*device);
            switch (Stage) {
            case opWrite:
                result->Done = updater.Write({}, progress);
                break;
            case opCompare:
                updater.Compare(
                    [result](TKivUpdater&, const std::vector<std::string>& Differences) {
                        result->Done = true;
                        result->Differences = Differences;
                    },
                    progress);
                break;
            case opReadImage:
                updater.ReadImage(
                    [result](TKivUpdater&, const TImage& Image) {
                        result->Done = true;
                        result->Image = std::make_shared<const TImage>(Image);
                    },
                    progress);
                break;
            default:
                break;
            }
        } catch (...) {
            result->Error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this, [this, Stage, result] { RunGuarded(this, [&] { StageFinished(Stage, *result); }); },
            Qt::QueuedConnection);
    });
}

void TProgressForm::StageFinished(int Stage, const TStageResult& Result)
{
    TKivUpdater& updater = MainForm_.Updater();
    try {
        if (Result.Error)
            std::rethrow_exception(Result.Error);
        switch (Stage) {
        case opWrite:
            if (Result.Done) {
                MainForm_.Operations().WriteFinished(updater);
                statusLabel->setText(QStringLiteral("Идет сравнение. Пожалуйста подождите"));
                progressBar->setMaximum(updater.GetCompareReadBlocks());
                progressBar->setValue(0);
                StartStage(opCompare);
                return;
            }
            break;
        case opCompare:
            if (Result.Done)
                MainForm_.Operations().CompareFinished(updater, Result.Differences);
            break;
        case opReadImage:
            if (Result.Done && Result.Image)
                MainForm_.Operations().ImageRead(updater, *Result.Image);
            break;
        default:
            break;
        }
    } catch (const EDeviceException&) {
        MainForm_.CloseProgress();
        Finish();
        throw;
    } catch (const EPortException&) {
        // A port error ends the operation as surely as a device error: the dialog goes too.
        MainForm_.CloseProgress();
        Finish();
        throw;
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
}

}  // namespace kiv
