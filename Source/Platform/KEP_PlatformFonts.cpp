/*
 * Loads Tahoma font files into Qt once per process and maps the windows' font names to families Qt
 * can draw. The static registry keeps the outcome, so name resolution registers first and then
 * only reads the family found.
 */
#include "KEP_PlatformFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

namespace {

struct TFontRegistry {
    bool Done = false;
    QString TahomaFamily;
};

TFontRegistry& Registry() {
    static TFontRegistry Instance;
    return Instance;
}

} // namespace

bool RegisterApplicationFonts() {
    TFontRegistry& R = Registry();
    if (R.Done) return !R.TahomaFamily.isEmpty();
    // Leaves Done false, so a call made before the application object exists is not final and a
    // later one tries again.
    if (QGuiApplication::instance() == nullptr) return false;
    R.Done = true;
    for (const char* Path : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        if (!QFile::exists(QString::fromUtf8(Path))) continue;
        const int Id = QFontDatabase::addApplicationFont(QString::fromUtf8(Path));
        if (Id < 0) continue;
        const QStringList Families = QFontDatabase::applicationFontFamilies(Id);
        // The first family found is kept.
        if (!Families.isEmpty() && R.TahomaFamily.isEmpty()) R.TahomaFamily = Families.front();
    }
    return !R.TahomaFamily.isEmpty();
}

std::string ResolveFontFamily(const std::string& Name) {
    RegisterApplicationFonts();
    if (Name == "Arial") return "Liberation Sans";
    if (Name == "Tahoma") {
        const QString& Family = Registry().TahomaFamily;
        if (!Family.isEmpty()) return Family.toStdString();
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString();
    }
    return Name;
}
