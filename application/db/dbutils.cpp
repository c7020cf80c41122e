#include "db/dbutils.h"

#include "db/dbconnector.h"
#include "db/dbinitializer.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "records/recordloader.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Set by the start in the main thread, read there afterwards.
QString startErrorText;
QString startNoticeText;

} // namespace

QString DbUtils::startError()
{
    return startErrorText;
}

void DbUtils::refuseStart(const QString &why)
{
    startErrorText = why;
    qCritical().noquote() << why;
}

QString DbUtils::startNotice()
{
    return startNoticeText;
}

bool DbUtils::checkUsable(QSqlDatabase &db, bool *empty)
{
    const QString path = db.databaseName();
    QSqlQuery query(db);
    bool usable = query.exec("select count(*) from sqlite_master") && query.next();
    if (usable) {
        *empty = query.value(0).toInt() == 0;
        query.finish();
        // A write lock taken and given back: a database that cannot be
        // written is refused before anything is read from it.
        usable = query.exec("BEGIN IMMEDIATE");
        if (usable)
            usable = query.exec("ROLLBACK");
    }
    if (usable)
        return true;
    // A connection that did not open has its own reason; the statement only
    // says that there is no connection.
    startErrorText = db.isOpen() ? DbConnector::describeFailure(query.lastError(), path)
                                 : DbConnector::openFailure();
    if (startErrorText.isEmpty())
        startErrorText = DbConnector::describeFailure(query.lastError(), path);
    qCritical().noquote() << startErrorText;
    return false;
}

bool DbUtils::startDb()
{
    // Every user of the database starts it first, so no reader is left
    // without its loaders.
    installRecordLoaders();
    startErrorText.clear();
    startNoticeText.clear();

    // A database that cannot be opened is told by the start's own refusal,
    // once, with why.
    DbConnector::QuietOpening quiet;
    DbConnector connector;
    QSqlDatabase db = connector.database();
    if (!upgradeSchema(db))
        return false;
    DbInitializer().createIndexes(db);
    return true;
}

bool DbUtils::upgradeSchema(QSqlDatabase &db)
{
    bool empty = false;
    if (!checkUsable(db, &empty))
        return false;

    DbSettingsController settings;
    DbInitializer initializer;

    qint16 version = settings.metadataVersion();
    // Tables without a schema version: not this program's database, or one
    // too damaged to read it; a new schema would not go in beside them.
    if (version < 1 && !empty) {
        startErrorText = QString("Файл %1 повреждён или не является базой данных программы")
                             .arg(db.databaseName());
        qCritical().noquote() << startErrorText;
        return false;
    }
    qDebug().noquote() << QString("БД: %1").arg(db.databaseName()) + "\n"
            + QString("Версия метаданных в базе %1, в программе %2")
                  .arg(version)
                  .arg(MetadataVersion);

    if (version < 1) {
        qDebug().noquote() << "БД не найдена, создание новой";
        initializer.initDb(db, DbInitializer::scriptPath("db.sql"));
        version = settings.metadataVersion();
        // Without the schema of version 1 there is nothing to upgrade.
        if (version < 1) {
            qCritical().noquote() << "Сбой, обновление прервано";
            return false;
        }
    }
    if (version > MetadataVersion) {
        // Used as it is: what this program knows of it is still there.
        startNoticeText = QString("База данных создана более новой версией программы (версия "
                                  "метаданных %1, в программе %2). Обновите программу.")
                              .arg(version)
                              .arg(MetadataVersion);
        qWarning().noquote() << startNoticeText;
    }
    if (version > MetadataVersion - 1)
        return true;

    qDebug().noquote() << "Обновление метаданных...";
    for (int n = version + 1; n <= MetadataVersion; ++n) {
        qDebug().noquote() << QString("Обновление до версии %1").arg(n);
        if (!initializer.upgradeTo(db, n)) {
            qCritical().noquote() << "Сбой, обновление прервано";
            return false;
        }
        qDebug().noquote() << QString("Успешно, установлена версия %1").arg(n);
        if (n == 22) {
            qDebug().noquote() << "Выполняются доп. скрипты для 22 версии метаданных...";
            if (checkDocsXmlVersion())
                qDebug().noquote() << "Выполнено.";
            else
                qCritical().noquote() << "Сбой.";
        }
    }
    return true;
}

void DbUtils::installRecordLoaders()
{
    RecordLoader::setPersonLoader([](qint32 id) { return DbPersonsController().loadPerson(id); });
    RecordLoader::setProductLoader(
        [](qint32 id) { return DbProductsController().loadProduct(id); });
}

bool DbUtils::checkDocsXmlVersion()
{
    DbConnector connector;
    QSqlQuery query(connector.database());
    bool found = false;
    const bool listed = query.exec("pragma table_info(docs)");
    if (listed) {
        while (query.next()) {
            if (query.value("name").toString() == "xml_version") {
                found = true;
                break;
            }
        }
    }
    query.finish();
    if (!found)
        return query.exec("ALTER TABLE docs add column xml_version int not null default(1)");
    return listed;
}
