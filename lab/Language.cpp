/*
 * For a German locale, loads the lab's and Qt's translation files and installs them in the
 * application; for another language the list stays empty and the source texts show. A translator
 * that does not load or install is deleted and left out without a report.
 */
#include "lab/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QList<QTranslator *> installTranslations(const QLocale &locale)
{
    QList<QTranslator *> installed;
    if (locale.language() != QLocale::German)
        return installed;
    const auto install = [&](const QString &name, const QString &folder) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(locale, name, QStringLiteral("_"), folder) && QCoreApplication::installTranslator(translator))
            installed << translator;
        else
            delete translator;
    };
    install(QStringLiteral("geiger-lab"), QStringLiteral(":/i18n"));
    install(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return installed;
}
