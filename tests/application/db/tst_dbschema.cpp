// The database schema that the creation script, the upgrade chain and the
// lookup indexes of start-up produce: a new database and databases upgraded
// from older versions end in exactly the same schema, and upgrades keep the
// rows they find.

#include "db/dbconnector.h"
#include "db/dbutils.h"
#include "fixtures/dbtesthome.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// One expected table. verifySchema compares columns as an ordered list with the text that
// columnDefinitions cuts out of the stored CREATE statement, so a changed order, letter case or
// spelling fails even where SQLite would see the same table.
struct TableDef
{
    const char *name;
    QStringList columns; // each column as its definition is written
};

// Fragment for cols() without a separator at either end, so whoever joins it must supply the '|'
// on both sides; a doubled '|' would produce an empty column definition and fail the comparison.
const QString ServerState = "srv_state INTEGER NOT NULL DEFAULT (0)|"
                            "srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP)|"
                            "srv_id BIGINT DEFAULT NULL|"
                            "srv_obj_ver BIGINT NOT NULL DEFAULT (0)";
// Shared by acts and both ticket tables. The docs table has utm_formb_url between these columns
// and bills has its own spelling of utm_state, so both write theirs out in full.
const QString UtmState = "utm_url TEXT NOT NULL DEFAULT ('')|"
                         "utm_state INTEGER NOT NULL DEFAULT 0|"
                         "utm_state_date DATETIME DEFAULT NULL";

// Only '|' separates definitions, so a C++ literal may break in the middle of one, but no
// definition may contain a '|'. Words must be one space apart, because columnDefinitions
// simplifies the whitespace of the real text before the two are compared.
QStringList cols(const QString &text)
{
    return text.split('|');
}

// The schema of version 26, table by table, column by column.
QList<TableDef> expectedTables()
{
    // The order of the tables in this list is free, since verifySchema finds each one by name; the
    // order of the columns inside a table is not.
    QList<TableDef> t;
    t << TableDef{
        "settings",
        cols("id INTEGER PRIMARY KEY|param_name TEXT DEFAULT ('')|param_value TEXT DEFAULT ('')")};
    t << TableDef{
        "clients",
        cols("id INTEGER PRIMARY KEY ON CONFLICT ABORT AUTOINCREMENT|name TEXT DEFAULT ('')|"
             "fsrar_id TEXT DEFAULT ('')|workdir_path STRING DEFAULT ('')")};
    // SQLite keeps the definitions as they were written, so the lower-case ones at the end, such
    // as "default(1)" beside "DEFAULT (0)", must stay different here. Tidying them up would make
    // the comparison fail.
    t << TableDef{
        "docs",
        cols("id INTEGER PRIMARY KEY ON CONFLICT ABORT|"
             "id_client INTEGER REFERENCES clients (id) ON DELETE SET NULL ON UPDATE SET NULL|"
             "wbr_id TEXT DEFAULT ('')|identity TEXT DEFAULT ('') NOT NULL|number TEXT DEFAULT "
             "('') NOT NULL|"
             "doc_date DATE NOT NULL|id_doc_type INTEGER REFERENCES doc_types (id)|ship_date DATE "
             "NOT NULL|"
             "id_shipper INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT "
             "NULL|"
             "id_consignee INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT "
             "NOT NULL|"
             "id_supplier INTEGER REFERENCES persons (id) ON DELETE SET NULL ON UPDATE SET NULL "
             "DEFAULT NULL|"
             "id_new_doc INTEGER REFERENCES docs (id) DEFAULT NULL|"
             + ServerState
             + "|consignee_name TEXT NOT NULL DEFAULT ('')|utm_url TEXT NOT NULL DEFAULT ('')|"
               "utm_formb_url TEXT NOT NULL DEFAULT ('')|utm_state INTEGER NOT NULL DEFAULT 0|"
               "utm_state_date DATETIME DEFAULT NULL|guid text not null default('')|"
               "base text not null default('')|comment text not null default('')|"
               "xml_version int not null default(1)|process_state integer default 255")};
    // The type in "price INTEGER (0, 0)" has a comma inside parentheses; it stays one column only
    // because columnDefinitions ignores commas at a depth above zero.
    t << TableDef{"doc_positions",
                  cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|"
                       "id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL|"
                       "identity TEXT (50) NOT NULL DEFAULT ('')|"
                       "id_product INTEGER REFERENCES products (id) ON DELETE RESTRICT NOT NULL|"
                       "qty INTEGER NOT NULL DEFAULT (0)|price INTEGER (0, 0) NOT NULL DEFAULT (0)|"
                       "prev_form_b_reg_id TEXT NOT NULL DEFAULT ('')|curr_form_b_reg_id TEXT NOT "
                       "NULL DEFAULT ('')|"
                       "form_a_reg_id TEXT NOT NULL DEFAULT ('')")};
    // SQLite does not enforce the length in TEXT (250), but it is part of the stored text and so
    // of the comparison.
    t << TableDef{
        "doc_fmarks",
        cols("id INTEGER PRIMARY KEY AUTOINCREMENT|"
             "id_doc_position INTEGER REFERENCES doc_positions (id) ON DELETE CASCADE NOT NULL|"
             "fmark TEXT (250) NOT NULL DEFAULT ('')|boxinfo TEXT (250) NOT NULL DEFAULT ('')")};
    t << TableDef{
        "doc_types",
        cols(
            "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|name STRING (255) NOT NULL DEFAULT ('')|"
            "sign INTEGER DEFAULT (0) NOT NULL")};
    t << TableDef{"act_types",
                  cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|name STRING (100) NOT NULL "
                       "DEFAULT ('')")};
    t << TableDef{"conclusion_types",
                  cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|name STRING (100) NOT NULL "
                       "DEFAULT ('')")};
    t << TableDef{
        "persons",
        cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|inn TEXT NOT NULL DEFAULT ('')|"
             "kpp TEXT NOT NULL DEFAULT ('')|client_reg_id TEXT NOT NULL DEFAULT ('')|"
             "full_name STRING (255) NOT NULL DEFAULT ('')|short_name STRING (255) NOT NULL "
             "DEFAULT ('')|"
             "id_address INTEGER REFERENCES addresses (id) ON DELETE SET NULL ON UPDATE SET NULL|"
             "xml_version int not null default(1)")};
    t << TableDef{
        "addresses",
        cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|country_code STRING (10) NOT NULL "
             "DEFAULT ('')|"
             "postal STRING (20) NOT NULL DEFAULT ('')|region_code STRING (10) NOT NULL DEFAULT "
             "('')|"
             "area STRING (100) NOT NULL DEFAULT ('')|city STRING (100) NOT NULL DEFAULT ('')|"
             "place STRING (100) NOT NULL DEFAULT ('')|street STRING (255) NOT NULL DEFAULT ('')|"
             "house STRING (10) NOT NULL DEFAULT ('')|building STRING (10) NOT NULL DEFAULT ('')|"
             "liter STRING (10) NOT NULL DEFAULT ('')|description STRING (255) NOT NULL DEFAULT "
             "('')")};
    t << TableDef{
        "products",
        cols(
            "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|name STRING (255) NOT NULL DEFAULT ('')|"
            "capacity NUMERIC (15, 5) DEFAULT (0) NOT NULL|alc_code TEXT NOT NULL DEFAULT ('')|"
            "product_v_code TEXT NOT NULL DEFAULT ('')|"
            "id_producer INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT "
            "NULL|"
            "id_importer INTEGER REFERENCES persons (id) ON UPDATE RESTRICT DEFAULT NULL|"
            "ean text not null default('')|user_rec integer not null default 0|"
            "product_type integer default 0")};
    // The space before the last parenthesis in "(DATE('now') )" belongs to the stored text:
    // simplifying shortens runs of whitespace to one space and does not remove that one.
    t << TableDef{
        "acts",
        cols(
            "id INTEGER PRIMARY KEY NOT NULL|id_type INTEGER REFERENCES act_types (id) NOT NULL|"
            "id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE|guid TEXT NOT NULL DEFAULT ('')|"
            "act_num TEXT NOT NULL DEFAULT ('')|act_date DATE DEFAULT (DATE('now') ) NOT NULL|"
            "comment STRING (255) DEFAULT ('') NOT NULL|"
            + ServerState + "|" + UtmState
            + "|reg_id text default ('')|reg_id_parent text default ('')")};
    t << TableDef{
        "act_positions",
        cols("id INTEGER PRIMARY KEY AUTOINCREMENT|"
             "id_act INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL|"
             "id_product INTEGER NOT NULL REFERENCES products (id)|identity TEXT (10) NOT NULL "
             "DEFAULT ('')|"
             "curr_form_b_reg_id TEXT (200) NOT NULL DEFAULT ('')|qty INTEGER NOT NULL|form_a_qty "
             "INTEGER|"
             "form_a_bottling_date DATE|form_a_ttn_number TEXT NOT NULL DEFAULT "
             "('')|form_a_ttn_date DATE|"
             "form_a_egais_fix_number TEXT NOT NULL DEFAULT ('')|form_a_egais_fix_date DATE")};
    // ON CONFLICT ROLLBACK belongs to the NOT NULL before it and decides what a NULL does to an
    // open transaction; constraintsOfTheSchema exercises it.
    t << TableDef{"act_fmarks",
                  cols("id INTEGER PRIMARY KEY AUTOINCREMENT|"
                       "id_act_position INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL ON "
                       "CONFLICT ROLLBACK|"
                       "fmark TEXT (250) NOT NULL DEFAULT ('')")};
    // Unlike ServerState and UtmState this fragment ends with its own '|', so the next one is
    // appended to it directly.
    const QString ticketHead
        = "doc_guid TEXT NOT NULL DEFAULT ('')|transport_guid TEXT NOT NULL DEFAULT ('')|"
          "id_conclusion REFERENCES conclusion_types (id)|conclusion_date DATETIME|"
          "comment STRING (255) NOT NULL DEFAULT ('')|";
    t << TableDef{"doc_tickets",
                  cols("id INTEGER PRIMARY KEY NOT NULL|id_doc INTEGER REFERENCES docs (id) ON "
                       "DELETE CASCADE NOT NULL|"
                       + ticketHead + ServerState + "|" + UtmState
                       + "|ticket_date datetime not null default 0")};
    t << TableDef{"act_tickets",
                  cols("id INTEGER PRIMARY KEY NOT NULL|id_act INTEGER REFERENCES docs (id) ON "
                       "DELETE CASCADE NOT NULL|"
                       + ticketHead + ServerState + "|" + UtmState
                       + "|ticket_date datetime not null default 0|num text not null default('')")};
    // Here utm_state is "INT NOT NULL DEFAULT (0)" and has no date or url of the same form beside
    // it, which is why UtmState cannot be reused.
    t << TableDef{
        "bills",
        cols(
            "id INTEGER PRIMARY KEY NOT NULL|id_client INTEGER REFERENCES clients (id) NOT NULL|"
            "cr_no INTEGER NOT NULL DEFAULT (0)|shift_no INTEGER NOT NULL DEFAULT (0)|"
            "bill_no INTEGER NOT NULL DEFAULT (0)|cr_date DATETIME NOT NULL|device_date DATETIME "
            "NOT NULL|"
            "oper_type INTEGER NOT NULL DEFAULT (0)|positions_cnt INTEGER NOT NULL DEFAULT (0)|"
            "alc_positions_cnt INTEGER NOT NULL DEFAULT (0)|non_alc_positions_cnt INTEGER NOT NULL "
            "DEFAULT (0)|"
            "total_sum BIGINT NOT NULL DEFAULT (0)|total_discount INTEGER NOT NULL DEFAULT (0)|"
            "total_extras INTEGER NOT NULL DEFAULT (0)|payment_by_cash BIGINT NOT NULL DEFAULT (0)|"
            "payment_by_card BIGINT NOT NULL DEFAULT (0)|utm_state INT NOT NULL DEFAULT (0)|"
            "url TEXT NOT NULL DEFAULT ('')|"
            + ServerState)};
    t << TableDef{
        "bill_positions",
        cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|"
             "id_bill INTEGER REFERENCES bills (id) ON DELETE CASCADE NOT NULL|"
             "id_product INTEGER REFERENCES products (id) DEFAULT NULL|position INTEGER NOT NULL|"
             "operation INTEGER NOT NULL DEFAULT (0)|cr_code INTEGER|ean TEXT (20) NOT NULL "
             "DEFAULT ('')|"
             "pdf TEXT NOT NULL DEFAULT ('')|prod_name TEXT NOT NULL DEFAULT ('')|qty "
             "INTEGER|price INTEGER|"
             "section INTEGER|tax INTEGER")};
    // A BIGINT primary key is not an alias of the rowid as INTEGER PRIMARY KEY is, so SQLite backs
    // it with an index of its own, the sqlite_autoindex_store_1 that verifySchema expects. The
    // server columns are spelled out because srv_id has no type here, while ServerState declares
    // it BIGINT.
    t << TableDef{
        "store",
        cols("id BIGINT PRIMARY KEY NOT NULL|id_product INTEGER REFERENCES products (id) ON DELETE "
             "CASCADE|"
             "form_a_reg_id TEXT NOT NULL DEFAULT ('')|form_b_reg_id TEXT NOT NULL DEFAULT ('')|"
             "qty INTEGER NOT NULL DEFAULT (0)|srv_state INTEGER NOT NULL DEFAULT (0)|"
             "srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP)|srv_id DEFAULT NULL|"
             "srv_obj_ver BIGINT NOT NULL DEFAULT (0)|store_kind integer not null default 0")};
    t << TableDef{"store_fmarks",
                  cols("id INTEGER PRIMARY KEY AUTOINCREMENT|"
                       "id_store_position REFERENCES store (id) ON DELETE CASCADE NOT NULL|"
                       "fmark TEXT (250) NOT NULL DEFAULT ('')")};
    // The column cmd_dt has neither type nor constraint, so its whole definition is its name;
    // taking the first word of a definition as the column name still works for it.
    t << TableDef{"ext_commands",
                  cols("id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL|srv_uid INTEGER NOT NULL|"
                       "cmd VARCHAR NOT NULL DEFAULT ('')|cmd_dt|data BLOB DEFAULT NULL|"
                       "state INTEGER NOT NULL DEFAULT (0)")};
    return t;
}

// One expected index. Its name is derived from the table and the columns, so adding an entry to
// expectedIndexes also fixes the name that start-up has to give the index.
struct IndexDef
{
    const char *table;
    QStringList columns;
    // Only for rows that have the column set (the list's date index).
    bool partial = false;

    // For example docs with srv_state and id_client gives idx_docs_srv_state_id_client.
    QString name() const { return QString("idx_%1_%2").arg(table, columns.join('_')); }
};

// The lookup indexes that start-up adds to the schema, each plain (not
// unique, and partial only where marked) on the columns its name gives.
QList<IndexDef> expectedIndexes()
{
    // Entries without a third value are full indexes. The one marked true, docs on doc_date and
    // id, must be reported by SQLite as partial.
    return {
        {"docs", {"wbr_id"}},
        {"docs", {"guid"}},
        {"docs", {"id_shipper", "number"}},
        {"docs", {"id_new_doc"}},
        {"docs", {"srv_state", "id_client"}},
        {"docs", {"utm_state", "id_client"}},
        {"docs", {"srv_id"}},
        {"docs", {"srv_obj_ver"}},
        {"docs", {"doc_date", "id"}, true},
        {"doc_positions", {"id_doc"}},
        {"doc_positions", {"form_a_reg_id"}},
        {"doc_positions", {"id_product"}},
        {"doc_fmarks", {"id_doc_position"}},
        {"doc_fmarks", {"fmark"}},
        {"doc_tickets", {"id_doc"}},
        {"doc_tickets", {"srv_state"}},
        {"doc_tickets", {"srv_id"}},
        {"doc_tickets", {"srv_obj_ver"}},
        {"acts", {"guid"}},
        {"acts", {"id_doc"}},
        {"acts", {"id_type", "act_num"}},
        {"acts", {"srv_state"}},
        {"acts", {"utm_state"}},
        {"acts", {"srv_id"}},
        {"acts", {"srv_obj_ver"}},
        {"act_positions", {"id_act"}},
        {"act_positions", {"id_product"}},
        {"act_fmarks", {"id_act_position"}},
        {"act_fmarks", {"fmark"}},
        {"act_tickets", {"id_act"}},
        {"act_tickets", {"srv_state"}},
        {"act_tickets", {"srv_id"}},
        {"act_tickets", {"srv_obj_ver"}},
        {"bills", {"cr_no", "bill_no", "shift_no"}},
        {"bills", {"srv_state", "id_client"}},
        {"bills", {"srv_id"}},
        {"bills", {"srv_obj_ver"}},
        {"bill_positions", {"id_bill"}},
        {"bill_positions", {"pdf"}},
        {"bill_positions", {"id_product"}},
        {"settings", {"param_name"}},
        {"persons", {"client_reg_id"}},
        {"addresses", {"description"}},
        {"products", {"alc_code"}},
        {"products", {"ean"}},
        {"store", {"form_b_reg_id"}},
        {"store_fmarks", {"id_store_position"}},
    };
}

// The column definitions of a CREATE TABLE statement, split at the commas
// outside parentheses and quotes.
QStringList columnDefinitions(const QString &createSql)
{
    // The first '(' opens the column list and the last ')' closes it, whatever parentheses lie
    // between. For "CREATE TABLE t (a, b)" these are positions 15 and 20, and the four characters
    // between them are "a, b".
    const int open = createSql.indexOf('(');
    const int close = createSql.lastIndexOf(')');
    const QString body = createSql.mid(open + 1, close - open - 1);
    QStringList result;
    QString current;
    // Depth counts the parentheses open inside the column list, whose own pair is already cut off,
    // so the commas between columns are at depth 0. In "price INTEGER (0, 0), qty INTEGER" the
    // first comma is at depth 1 and stays, the second ends the definition.
    int depth = 0;
    bool quoted = false;
    for (const QChar c : body) {
        // A doubled quote inside a literal flips the flag twice and leaves it as it was, so
        // escaped quotes need no special case. The quote itself is still copied into the
        // definition below.
        if (c == '\'')
            quoted = !quoted;
        if (!quoted && c == '(')
            ++depth;
        if (!quoted && c == ')')
            --depth;
        // The separating comma is dropped, and the space or line break after it goes with
        // simplified().
        if (!quoted && depth == 0 && c == ',') {
            result << current.simplified();
            current.clear();
            continue;
        }
        current += c;
    }
    // No comma follows the last definition, so it is added after the loop. A constraint written at
    // table level would also come out as an entry of its own and fail the comparison with the
    // expected columns.
    result << current.simplified();
    return result;
}

// Reads one column of all rows as text. A failing statement gives a single "error: ..." entry
// instead of an empty list, so a comparison shows the SQL error and a test for emptiness cannot
// pass by mistake. NULL becomes an empty string.
QStringList column(const QString &sql, int index = 0)
{
    QSqlQuery query(DbConnector().database());
    QStringList values;
    if (!query.exec(sql))
        return {"error: " + query.lastError().text()};
    while (query.next())
        values << query.value(index).toString();
    return values;
}

// First row of the result only. "no row" keeps an empty result apart from a row that holds an
// empty string or NULL, and an SQL error comes through as the text that column() made of it.
QString value(const QString &sql)
{
    const QStringList values = column(sql);
    return values.isEmpty() ? QString("no row") : values.first();
}

// Runs a statement for its effect. Failures are logged as warnings, also those that
// constraintsOfTheSchema provokes on purpose, so such lines in the output of a passing run are
// normal.
bool exec(const QString &sql)
{
    QSqlQuery query(DbConnector().database());
    if (!query.exec(sql)) {
        qWarning() << sql << query.lastError().text();
        return false;
    }
    return true;
}

// Compares the whole schema of the database file with the one expected.
void verifySchema()
{
    // QVERIFY and QCOMPARE return only from the function they stand in. After a failure here the
    // calling test goes on, so a caller with more to check has to ask QTest::currentTestFailed()
    // first.
    const QList<TableDef> tables = expectedTables();
    QSet<QString> expectedNames;
    for (const TableDef &table : tables)
        expectedNames << table.name;
    // SQLite creates this table by itself for AUTOINCREMENT keys. It is listed in sqlite_master
    // like any other table, but has no entry in expectedTables.
    expectedNames << "sqlite_sequence";

    QSqlQuery master(DbConnector().database());
    QVERIFY(master.exec("select type, name, tbl_name, sql from sqlite_master"));
    // A set, because the order of rows in sqlite_master follows how the tables were created or
    // rebuilt, which may differ between a new and an upgraded database.
    QSet<QString> tableNames;
    QStringList others;
    QHash<QString, QString> createSql;
    while (master.next()) {
        const QString type = master.value(0).toString();
        const QString name = master.value(1).toString();
        if (type == "table") {
            tableNames << name;
            createSql.insert(name, master.value(3).toString());
        } else {
            // Indexes, triggers and views all end up here, so a leftover of any kind from an
            // upgrade step fails the comparison below, not just an absent object.
            others << QString("%1 %2 on %3").arg(type, name, master.value(2).toString());
        }
    }
    QCOMPARE(tableNames, expectedNames);
    // The two objects besides the lookup indexes: the index SQLite makes for the BIGINT key of
    // store, and the trigger that storeTriggerStampsStateChanges tests.
    QStringList expectedOthers{"index sqlite_autoindex_store_1 on store",
                               "trigger store_au_set_state_date on store"};
    for (const IndexDef &index : expectedIndexes())
        expectedOthers << QString("index %1 on %2").arg(index.name(), index.table);
    // Both lists are sorted since only their content counts; as lists they would still show a
    // duplicate.
    expectedOthers.sort();
    others.sort();
    QCOMPARE(others, expectedOthers);

    for (const IndexDef &index : expectedIndexes()) {
        // The three values are unique, origin and partial; origin "c" means that a CREATE INDEX
        // statement made it. A plain index gives "0 c 0", the partial one on docs "0 c 1". The
        // word unique is quoted because it is an SQL keyword.
        QCOMPARE(column(QString("select \"unique\" || ' ' || origin || ' ' || partial from "
                                "pragma_index_list('%1') where name = '%2'")
                            .arg(index.table, index.name())),
                 QStringList{index.partial ? "0 c 1" : "0 c 0"});
        // seqno is the position of a column within the index, so an index on (number, id_shipper)
        // would not pass for (id_shipper, number).
        QCOMPARE(column(QString("select name from pragma_index_info('%1') order by seqno")
                            .arg(index.name())),
                 index.columns);
    }
    QCOMPARE(value("pragma integrity_check"), QString("ok"));

    for (const TableDef &table : tables) {
        const QString name = table.name;
        const QString sql = createSql.value(name);
        // The name must stand unquoted after a single space. ALTER TABLE RENAME leaves the new
        // name in double quotes, so a table that got its final name that way fails here.
        QVERIFY2(sql.startsWith("CREATE TABLE " + name + " ("), qPrintable(sql));
        QCOMPARE(columnDefinitions(sql), table.columns);

        // What SQLite itself understands of the table: names in order and the key.
        QSqlQuery info(DbConnector().database());
        QVERIFY(info.exec(QString("pragma table_info(%1)").arg(name)));
        QStringList names;
        QStringList keys;
        while (info.next()) {
            names << info.value("name").toString();
            // pk is 0 for columns outside the primary key and otherwise their position in it,
            // counted from 1.
            if (info.value("pk").toInt() > 0)
                keys << info.value("name").toString();
        }
        QStringList expectedNamesInOrder;
        // The first word of a definition is the column name: "qty INTEGER NOT NULL" gives "qty".
        for (const QString &def : table.columns)
            expectedNamesInOrder << def.section(' ', 0, 0);
        QCOMPARE(names, expectedNamesInOrder);
        QCOMPARE(keys, QStringList{"id"});

        // Every reference names a table that exists.
        QSqlQuery keysQuery(DbConnector().database());
        // SQLite reports the target as declared, whether or not such a table exists, so a
        // temporary table name left behind in a REFERENCES clause shows up here.
        QVERIFY(keysQuery.exec(QString("pragma foreign_key_list(%1)").arg(name)));
        while (keysQuery.next()) {
            const QString target = keysQuery.value("table").toString();
            QVERIFY2(expectedNames.contains(target), qPrintable(name + " references " + target));
        }
    }

    // The ids of these fixed rows matter as much as the names, because other tables store them:
    // seedRows, for instance, writes document type 1, act type 1 and conclusions 1 and 3.
    QCOMPARE(column("select id || ' ' || name || ' ' || sign from doc_types order by id"),
             QStringList({"1 Приход 1", "2 Возврат -1", "3 Расход -1"}));
    QCOMPARE(column("select id || ' ' || name from conclusion_types order by id"),
             QStringList({"1 принят", "2 отклонен", "3 распроведен"}));
    QCOMPARE(column("select id || ' ' || name from act_types order by id"),
             QStringList({"1 Подтверждение", "2 Отказ", "3 Расхождение", "4 Постановка на баланс",
                          "5 Списание", "6 Постановка на баланс в торговом зале",
                          "7 Списание из торгового зала", "8 Передача в торговый зал",
                          "9 Возврат из торгового зала", "10 Запрос на отмену акта",
                          "11 Акт фиксации штрихкодов", "12 Акт отмены фиксации штрихкодов"}));
    // Comparing the list and not just the first value also catches a second version row. When the
    // schema gets a new version, this number, expectedTables and the buildSchema(26) calls below
    // have to move together.
    QCOMPARE(
        column(
            "select id || ' ' || param_name || ' ' || param_value from settings where param_name = "
            "'METADATA_VERSION'"),
        QStringList{"1 METADATA_VERSION 26"});
}

// Rows that a program of the given schema version could have stored, written
// with the columns that version has.
void seedRows(int version)
{
    // The caller must have built the schema of this version already. The ids are fixed because
    // later rows and the checks in upgradeKeepsRows refer to them.
    QVERIFY(exec("insert into addresses (id, country_code, postal, region_code, description) "
                 "values (1, '643', '101000', '77', 'Москва, ул. Тверская')"));
    QVERIFY(
        exec("insert into persons (id, inn, kpp, client_reg_id, full_name, short_name, id_address) "
             "values (1, '7700000000', '770001001', '010000000001', 'ООО \"Поставщик\"', "
             "'Поставщик', 1)"));
    // Products 1 and 2 differ in name, capacity and codes, and the upgrade treats them
    // differently: coming from a version below 22, product 1 ends with product_type 1 and product
    // 2 with 0.
    QVERIFY(exec("insert into products (id, name, capacity, alc_code, product_v_code, id_producer) "
                 "values (1, 'Пиво разливное', 0, '0000000000000001', '500', 1)"));
    QVERIFY(exec("insert into products (id, name, capacity, alc_code, product_v_code, id_producer) "
                 "values (2, 'Водка', 0.5, '0000000000000002', '200', 1)"));
    QVERIFY(exec("insert into clients (id, name, fsrar_id, workdir_path) values (1, 'Магазин', "
                 "'030000000001', '')"));
    QVERIFY(exec(
        "insert into docs (id, id_client, wbr_id, identity, number, doc_date, id_doc_type, "
        "ship_date, "
        "id_shipper, id_consignee) values (7, 1, 'TTN-0001', 'ident-1', 'N-1', '2020-01-02', 1, "
        "'2020-01-02', 1, 1)"));
    // The identity is written as the number 1 here, while upgradeKeepsRows expects to read it back
    // with typeof "text". The quantity 150 belongs to product 1 and is one of the values the chain
    // converts.
    QVERIFY(exec("insert into doc_positions (id, id_doc, identity, id_product, qty, price, "
                 "prev_form_b_reg_id, "
                 "curr_form_b_reg_id) values (1, 7, 1, 1, 150, 12000, 'FB-prev', 'FB-1')"));
    QVERIFY(exec("insert into doc_positions (id, id_doc, identity, id_product, qty, price, "
                 "prev_form_b_reg_id, "
                 "curr_form_b_reg_id) values (2, 7, 2, 2, 6, 30000, '', 'FB-2')"));
    QVERIFY(exec("insert into acts (id, id_type, id_doc, guid, act_num, act_date, comment) "
                 "values (3, 1, 7, 'act-guid', '1', '2020-01-03', 'Принято полностью')"));
    // Conclusion 3 is seeded because upgrades from below version 19 are expected to turn it into
    // 1; the act ticket below already has 1 and must keep it.
    QVERIFY(exec("insert into doc_tickets (id, id_doc, doc_guid, transport_guid, id_conclusion, "
                 "conclusion_date, "
                 "comment) values (5, 7, 'doc-guid', 'tr-guid', 3, '2020-01-04 10:00:00', "
                 "'Накладная подтверждена')"));
    QVERIFY(exec("insert into act_tickets (id, id_act, doc_guid, transport_guid, id_conclusion, "
                 "conclusion_date, "
                 "comment) values (6, 3, 'act-doc-guid', 'act-tr-guid', 1, '2020-01-05 10:00:00', "
                 "'Акт принят')"));
    // From here on each block needs tables that the older schemas lack. The limits 4, 5, 10 and 14
    // are repeated in upgradeKeepsRows and have to stay equal to these, or rows would be checked
    // that were not written.
    if (version >= 4) {
        // cr_date deliberately has the year 0020: a database from below version 20 must come out
        // with 2020, a later one must keep the value as it is.
        QVERIFY(exec(
            "insert into bills (id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, "
            "positions_cnt, alc_positions_cnt, total_sum, payment_by_cash) values (9, 1, 123, 5, "
            "42, "
            "'0020-01-06T10:00:00.000', '2020-01-06 10:00:00', 1, 1, 10000, 10000)"));
        QVERIFY(
            exec("insert into bill_positions (id, id_bill, position, cr_code, ean, pdf, prod_name, "
                 "qty, price) "
                 "values (1, 9, 1, 77, '4600000000000', '22N0000ABCDEF', 'Водка', 1000, 10000)"));
    }
    if (version >= 5)
        QVERIFY(exec(
            "insert into act_positions (id, id_act, id_product, identity, curr_form_b_reg_id, qty) "
            "values (1, 3, 2, '1', 'FB-2', 6)"));
    if (version >= 10)
        QVERIFY(exec("insert into store (id, id_product, form_a_reg_id, form_b_reg_id, qty) "
                     "values (100, 2, 'FA-2', 'FB-2', 6)"));
    if (version >= 14)
        QVERIFY(
            exec("insert into act_fmarks (id, id_act_position, fmark) values (1, 1, 'MARK-1')"));
}

} // namespace

// Each test creates a DbTestHome before it touches the database and brings its own rows, so none
// depends on another having run. A slot ending in _data feeds the test of the same name.
class TestDbSchema : public QObject
{
    Q_OBJECT

private slots:
    void newDatabaseHasTheSchema();
    void upgradeKeepsRows_data();
    void upgradeKeepsRows();
    void renamedTablesKeepTheirReferences();
    void storeTriggerStampsStateChanges();
    void constraintsOfTheSchema();
};

void TestDbSchema::newDatabaseHasTheSchema()
{
    // Declared first so that it is destroyed last, after the handles and queries of the test; the
    // other tests keep the same order.
    DbTestHome home;
    QVERIFY(home.isValid());
    QVERIFY(DbUtils::startDb());
    verifySchema();
    QCOMPARE(value("pragma journal_mode").toLower(), QString("wal"));
}

void TestDbSchema::upgradeKeepsRows_data()
{
    QTest::addColumn<int>("version");
    // Chosen to lie on both sides of the limits checked below. For example 17 is below 18, 19, 20
    // and 22, 21 is below 22 alone, and 24 and 25 are past them all. 3 and 4 differ by the bills
    // tables, and 13 is the last one without act_fmarks.
    for (int version : {1, 3, 4, 8, 10, 13, 17, 21, 24, 25})
        QTest::addRow("from %d", version) << version;
}

void TestDbSchema::upgradeKeepsRows()
{
    QFETCH(int, version);
    DbTestHome home;
    QVERIFY(DbTestHome::buildSchema(version));
    seedRows(version);
    // A failed insert returns only from seedRows; without this stop the upgrade would run on half
    // the rows and report misleading differences.
    if (QTest::currentTestFailed())
        return;
    // Takes the seeded database through the remaining steps and adds the lookup indexes, so the
    // same verifySchema must hold as for a new database.
    QVERIFY(DbUtils::startDb());
    verifySchema();
    if (QTest::currentTestFailed())
        return;

    // xml_version was not seeded, so 1 is the column default. SQL concatenation with a NULL gives
    // NULL, so these joined strings also prove that none of the values became NULL.
    QCOMPARE(
        value("select client_reg_id || ' ' || full_name || ' ' || id_address || ' ' || xml_version "
              "from persons"),
        QString("010000000001 ООО \"Поставщик\" 1 1"));
    QCOMPARE(value("select postal || ' ' || description from addresses"),
             QString("101000 Москва, ул. Тверская"));
    // The two spaces in the expected text enclose the empty ean; the 0 after them is the default
    // of user_rec.
    QCOMPARE(
        column(
            "select id || ' ' || alc_code || ' ' || id_producer || ' ' || ean || ' ' || user_rec "
            "from products order by id"),
        QStringList({"1 0000000000000001 1  0", "2 0000000000000002 1  0"}));
    QCOMPARE(value("select name || ' ' || fsrar_id from clients"), QString("Магазин 030000000001"));
    // The pipes make the empty guid and consignee_name visible: "1 1 ||" is shipper 1, xml_version
    // 1 and then two empty strings.
    QCOMPARE(value("select id || ' ' || wbr_id || ' ' || number || ' ' || doc_date || ' ' || "
                   "id_shipper || ' ' "
                   "|| xml_version || ' ' || guid || '|' || consignee_name || '|' from docs"),
             QString("7 TTN-0001 N-1 2020-01-02 1 1 ||"));
    QCOMPARE(column("select id || ' ' || id_doc || ' ' || identity || ' ' || typeof(identity) || ' "
                    "' || price || ' ' "
                    "|| curr_form_b_reg_id from doc_positions order by id"),
             QStringList({"1 7 1 text 12000 FB-1", "2 7 2 text 30000 FB-2"}));
    QCOMPARE(value("select id || ' ' || id_type || ' ' || id_doc || ' ' || guid || ' ' || act_date "
                   "|| ' ' || "
                   "comment from acts"),
             QString("3 1 7 act-guid 2020-01-03 Принято полностью"));
    QCOMPARE(
        value("select id || ' ' || id_doc || ' ' || doc_guid || ' ' || comment from doc_tickets"),
        QString("5 7 doc-guid Накладная подтверждена"));
    QCOMPARE(value("select id || ' ' || id_act || ' ' || transport_guid || ' ' || id_conclusion "
                   "from act_tickets"),
             QString("6 3 act-tr-guid 1"));

    // The data steps of the chain ran once each, on the rows of their time.
    QCOMPARE(value("select qty from doc_positions where id = 1"),
             QString(version < 18 ? "1500000" : "150"));
    // The counterpart to position 1, whose 150 becomes 1500000, a factor of 10000, when it comes
    // from below version 18. Position 2 belongs to the other product and must keep its 6; a step
    // that ran twice would show in position 1.
    QCOMPARE(value("select qty from doc_positions where id = 2"), QString("6"));
    // seedRows sets no utm_state, so 0 is the column default, and 2 is what the chain gives an act
    // that was there before version 9. The docs check below works the same way with 4 and version
    // 12.
    QCOMPARE(value("select utm_state from acts"), QString(version < 9 ? "2" : "0"));
    QCOMPARE(value("select utm_state from docs"), QString(version < 12 ? "4" : "0"));
    QCOMPARE(value("select id_conclusion from doc_tickets"), QString(version < 19 ? "1" : "3"));
    QCOMPARE(column("select product_type from products order by id"),
             version < 22 ? QStringList({"1", "0"}) : QStringList({"0", "0"}));
    if (version >= 4) {
        QCOMPARE(value("select cr_date from bills"),
                 QString(version < 20 ? "2020-01-06T10:00:00.000" : "0020-01-06T10:00:00.000"));
        QCOMPARE(value("select id_bill || ' ' || ean || ' ' || pdf || ' ' || prod_name from "
                       "bill_positions"),
                 QString("9 4600000000000 22N0000ABCDEF Водка"));
    }
    if (version >= 5)
        QCOMPARE(value("select id_act || ' ' || id_product || ' ' || qty from act_positions"),
                 QString("3 2 6"));
    // store_kind is not seeded, so the 0 comes from its default.
    if (version >= 10)
        QCOMPARE(value("select id || ' ' || form_a_reg_id || ' ' || store_kind from store"),
                 QString("100 FA-2 0"));
    if (version >= 14)
        QCOMPARE(value("select id_act_position || ' ' || fmark from act_fmarks"),
                 QString("1 MARK-1"));
}

void TestDbSchema::renamedTablesKeepTheirReferences()
{
    // Step 3 rebuilds docs under a temporary name: the tables that refer to
    // docs and are not rebuilt in that step must still name docs.
    DbTestHome home;
    // Stops right after step 3, so a wrong reference cannot be hidden by a later step that
    // rebuilds the same table.
    QVERIFY(DbTestHome::buildSchema(3));
    // These tables refer to others as well, so docs only has to be among the targets. SQLite can
    // rewrite the references in other tables when a table is renamed, which is how a temporary
    // name could get into them.
    for (const char *table : {"doc_positions", "doc_tickets", "acts"})
        QVERIFY2(column(QString("select \"table\" from pragma_foreign_key_list('%1')").arg(table))
                     .contains("docs"),
                 table);
    // Searches the stored SQL of every object, so triggers and indexes count too. If the query
    // itself failed, column() would return its error entry and the check would fail.
    QVERIFY(column("select sql from sqlite_master where sql like '%sqlitestudio_temp_table%'")
                .isEmpty());
}

void TestDbSchema::storeTriggerStampsStateChanges()
{
    DbTestHome home;
    QVERIFY(DbTestHome::buildSchema(26));
    // No product 1 exists; the insert succeeds because references are not enforced. The old date
    // makes any stamp by the trigger easy to see.
    QVERIFY(exec("insert into store (id, id_product, qty, srv_state, srv_state_date) "
                 "values (1, 1, 5, 0, '2001-01-01 00:00:00')"));
    // srv_state is named in the update but keeps its value 0. The trigger must react to a changed
    // value, not to the column being assigned, so the date of 2001 stays.
    QVERIFY(exec("update store set qty = 6, srv_state = 0 where id = 1"));
    QCOMPARE(value("select srv_state_date from store"), QString("2001-01-01 00:00:00"));
    // The state really changes from 0 to 4 here, and the date given in the same statement must
    // lose against the one the trigger writes.
    QVERIFY(exec(
        "update store set srv_state = 4, srv_state_date = '2002-02-02 00:00:00' where id = 1"));
    QDateTime stamped
        = QDateTime::fromString(value("select srv_state_date from store"), "yyyy-MM-dd HH:mm:ss");
    // The stored text carries no time zone and fromString takes it as local time, while SQLite's
    // current time is UTC. Without this line a machine three hours from UTC would be 10800 seconds
    // off, far above the limit of 600.
    stamped.setTimeSpec(Qt::UTC);
    QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTimeUtc())) < 600);
}

void TestDbSchema::constraintsOfTheSchema()
{
    DbTestHome home;
    QVERIFY(DbTestHome::buildSchema(26));
    // The transaction covers the statements of exec() only because both get the same connection
    // from DbConnector.
    QSqlDatabase db = DbConnector().database();

    // A NULL mark line rolls back the whole enclosing transaction.
    QVERIFY(db.transaction());
    QVERIFY(exec("insert into act_fmarks (id_act_position, fmark) values (1, 'KEPT?')"));
    QVERIFY(!exec("insert into act_fmarks (id_act_position, fmark) values (NULL, 'BAD')"));
    // The result is not checked: the failed insert has already ended the transaction inside
    // SQLite, and a ROLLBACK with none open is an error.
    db.rollback();
    QCOMPARE(value("select count(*) from act_fmarks"), QString("0"));

    // Waybill ids are unique; references are declared and not enforced.
    QVERIFY(exec("insert into docs (id, doc_date, ship_date, id_shipper, id_consignee) "
                 "values (1, '2020-01-01', '2020-01-01', 1, 1)"));
    QVERIFY(!exec("insert into docs (id, doc_date, ship_date, id_shipper, id_consignee) "
                  "values (1, '2020-01-01', '2020-01-01', 1, 1)"));
    QVERIFY(exec("insert into doc_positions (id_doc, id_product) values (1, 1)"));
    QVERIFY(exec("delete from docs where id = 1"));
    QCOMPARE(value("select count(*) from doc_positions"), QString("1"));

    // Region codes are numbers in a STRING column; a TEXT column keeps zeros.
    QVERIFY(exec("insert into addresses (id, region_code) values (1, '05')"));
    QVERIFY(exec("insert into persons (inn, id_address) values ('05', 1)"));
    // Each table holds exactly one row, so the join without a condition gives a single row.
    QCOMPARE(value("select a.region_code || '|' || p.inn from addresses a, persons p"),
             QString("5|05"));
}

// Runs the tests with a core application and no GUI. The moc file has to be included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDbSchema)
#include "tst_dbschema.moc"
