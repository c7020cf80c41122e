#include "db/dbutils.h"

#include "db/dbconnector.h"
#include "db/dbinitializer.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "records/recordloader.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVariant>

bool DbUtils::startDb()
{
    // Every user of the database starts it first, so no reader is left
    // without its loaders.
    installRecordLoaders();

    DbConnector connector;
    QSqlDatabase db = connector.database();
    if (!upgradeSchema(db))
        return false;
    DbInitializer().createIndexes(db);
    return true;
}

bool DbUtils::upgradeSchema(QSqlDatabase &db)
{
    DbSettingsController settings;
    DbInitializer initializer;

    qint16 version = settings.metadataVersion();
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
