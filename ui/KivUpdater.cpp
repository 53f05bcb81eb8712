// KivUpdater: the window program. The main window runs the start steps itself; the message
// loop runs until it is closed.
#include "KivApplicationUnit.h"
#include "MainFormUnit.h"

int main(int argc, char** argv)
{
    kiv::TKivApplication app(argc, argv);
    kiv::TKivApplication::setApplicationName(QStringLiteral("KivUpdater"));
    kiv::TMainForm form(kiv::TMainFormEnvironment::Standard());
    form.show();
    return kiv::TKivApplication::exec();
}
