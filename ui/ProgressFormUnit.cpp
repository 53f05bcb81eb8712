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

    Label1 = new QLabel(frame);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Label1);

    ProgressBar1 = new QProgressBar(frame);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedWidth(406);
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(100);
    // A fresh QProgressBar stands at minimum - 1; the steps count from 0.
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    layout->addWidget(ProgressBar1, 0, Qt::AlignHCenter);

    BitBtn1 = new QPushButton(StandardGlyph(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Отмена"), frame);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    layout->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BitBtn1Click(); }); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(MainForm.ProgressDelayMs());
    connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded(this, [this] { Timer1Timer(); }); });
    Timer1->start();

    adjustSize();
    setFixedSize(sizeHint());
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

void TProgressForm::Advance() { ProgressBar1->setValue(ProgressBar1->value() + 1); }

void TProgressForm::Timer1Timer()
{
    Timer1->stop();
    Running_ = true;
    struct TFinish {
        TProgressForm& Form;
        ~TFinish()
        {
            Form.Running_ = false;
            if (Form.CloseRequested_)
                Form.done(QDialog::Rejected);
        }
    } finish{*this};

    try {
        RunOperation();
    } catch (const EDeviceException&) {
        MainForm_.CloseProgress();
        throw;
    } catch (const EPortException&) {
        // A port error ends the operation as surely as a device error: the dialog goes too.
        MainForm_.CloseProgress();
        throw;
    }
}

void TProgressForm::RunOperation()
{
    TKivUpdater& updater = MainForm_.Updater();
    const TProgressEvent progress = [this](TDevice& Sender, std::int32_t Position, std::int32_t Total,
                                           bool& Cancel, const std::string& Text) {
        MainForm_.OperationProgress(&Sender, Position, Total, Cancel, Text);
    };
    const TCompareEvent compared = [this](TKivUpdater& Sender, const std::vector<std::string>& Differences) {
        MainForm_.CompareFinished(Sender, Differences);
    };
    switch (Operation) {
    case opCompare:
        updater.Compare(compared, progress);
        break;
    case opWrite:
        if (updater.Write([this](TKivUpdater& Sender) { MainForm_.WriteFinished(Sender); }, progress)) {
            Label1->setText(QStringLiteral("Идет сравнение. Пожалуйста подождите"));
            ProgressBar1->setMaximum(updater.GetCompareReadBlocks());
            ProgressBar1->setValue(0);
            updater.Compare(compared, progress);
        }
        break;
    case opReadImage:
        updater.ReadImage([this](TKivUpdater& Sender, const TImage& Image) { MainForm_.ImageRead(Sender, Image); },
                          progress);
        break;
    default:
        break;
    }
}

}  // namespace kiv
