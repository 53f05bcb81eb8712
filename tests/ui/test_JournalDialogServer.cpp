// The journal dialog with a server journal, on a real PostgreSQL server: it says how many rows
// wait for the server, and "Отправить сейчас" delivers them, or says why it cannot.

#include "JournalDialog.h"
#include "JournalRecord.h"
#include "JournalService.h"
#include "PgTestServer.h"
#include "TempDir.h"
#include "UserDialogsUnit.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

// Answers as a user who declines everything: no file chosen, every question denied, every dialog
// rejected. Nothing can block the test waiting for a click.
class NoDialogs : public IUserDialogs {
public:
    void Information(QWidget*, const QString&, const QString&) override {}
    void Error(QWidget*, const QString&, const QString&) override {}
    bool Question(QWidget*, const QString&, const QString&) override { return false; }
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int Exec(QDialog&) override { return QDialog::Rejected; }
    bool OpenDocument(const QString&) override { return false; }
};

class JournalDialogServer : public TTempDirTest {
protected:
    void SetUp() override
    {
        TTempDirTest::SetUp();
        Server = std::make_unique<TPgTestServer>(PathOf("pg"));
    }
    void TearDown() override
    {
        // The server goes first, because its files lie in the temporary directory that the base
        // class looks after.
        Server.reset();
        TTempDirTest::TearDown();
    }

    static bool WaitIdle(TJournalDialog& Dialog)
    {
        return QTest::qWaitFor([&Dialog] { return !Dialog.Busy(); }, 30000);
    }

    std::unique_ptr<TPgTestServer> Server;
};

TEST_F(JournalDialogServer, SaysWhatWaitsAndSendsItNow)
{
    TJournalLocation location;
    location.Kind = TJournalLocation::TKind::Server;
    location.ServerUrl = Server->Url();
    location.File = PathOf("station/journal.sqlite");
    TJournalServiceOptions options;
    options.RetryInterval = 60s;  // the background sender does not try again while the test looks
    // Both limits are far below the 30 seconds the test waits, so an attempt on the stopped server
    // fails while the test is still waiting for it.
    options.ServerTimeouts = {2000ms, 5000ms};
    auto service = std::make_shared<TJournalService>(location, options);  // the login is checked here

    // Stopped after the service is made, which needs a live server for the login, and before the
    // first row, so that all three rows have to wait in the local file.
    Server->Stop();
    {
        // Each record holds a bare pointer to this journal, so the journal is declared outside the
        // loop and outlives them.
        const std::unique_ptr<IJournal> journal = service->Open();
        for (std::uint32_t mac : {1u, 2u, 3u}) {
            TJournalRecord record(journal.get(), {"Линия 2", "Петров", "1.2.5"}, "write", "COM1");
            record.Entry().DeviceType = 56;
            record.Entry().MAC = mac;
            record.Begin();
            record.Finish(JournalResult::Ok, {}, true);
        }
    }
    // The service has to notice the loss itself; the test goes on once it has, so the dialog opens
    // on a server known to be down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->ServerReachable(); }, 30000));

    NoDialogs dialogs;
    TJournalDialog dialog({location.File, service, std::nullopt, {}, {}}, dialogs);
    dialog.show();
    ASSERT_TRUE(WaitIdle(dialog));
    EXPECT_TRUE(dialog.sendNowButton->isVisible());
    // The rows and the waiting count may arrive at different moments, so an idle dialog is not
    // enough and the label is waited for by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.pendingLabel->text().contains(QStringLiteral("3 строки ждут отправки")); },
                                30000))
        << dialog.pendingLabel->text().toStdString();
    EXPECT_EQ(dialog.Model().rowCount(), 3);

    // The server is down: said, and the rows still wait.
    dialog.sendNowButton->click();
    ASSERT_TRUE(WaitIdle(dialog));
    EXPECT_TRUE(dialog.statusLabel->text().startsWith(QStringLiteral("Строки не отправлены: ")))
        << dialog.statusLabel->text().toStdString();
    // The reason for the failure is shown to the user, and it must not carry the password from the
    // server's URL.
    EXPECT_FALSE(dialog.statusLabel->text().contains(QString::fromLatin1(TPgTestServer::Password)));
    EXPECT_TRUE(dialog.pendingLabel->text().contains(QStringLiteral("3 строки ждут отправки")))
        << dialog.pendingLabel->text().toStdString();

    // Back: sent at once.
    Server->Restart();
    dialog.sendNowButton->click();
    ASSERT_TRUE(WaitIdle(dialog));
    EXPECT_EQ(dialog.statusLabel->text(), QStringLiteral("Отправлено строк: 3"));
    EXPECT_TRUE(dialog.pendingLabel->text().startsWith(QStringLiteral("Все строки отправлены на сервер")))
        << dialog.pendingLabel->text().toStdString();
    // Asked of the server itself: exactly three rows, so the failed attempt before has neither
    // lost nor doubled one.
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 3u);
}

}  // namespace
}  // namespace kiv::test

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept. Otherwise "offscreen" lets the windows run without
    // a display; it must be set before QApplication is made, which loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a live QApplication, so it is made here, before any test runs, and lasts until
    // they have all finished.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
