#ifndef DBCONNECTOR_H
#define DBCONNECTOR_H

#include <QObject>
#include <QSqlDatabase>

class QSqlError;

// The way to the program's database file <program folder>/data/db.nlv.
// Every thread works on a connection of its own to that file (Qt forbids
// sharing one between threads): the application's main thread on the SQL
// module's default connection, any other thread on a named connection that is
// removed when the thread ends. A connector hands out the calling thread's
// connection, opening it when it is closed; destroying the connector leaves
// the connection open for the next one.
//
// A list that is read in blocks while the thread goes on has a second
// connection of the thread: its read stays open between blocks, and an open
// read keeps its connection on the snapshot it began with. SQLite fails a
// write on such a connection at once, without waiting, when another
// connection holds the write lock or has written since the read began.
class DbConnector : public QObject
{
    Q_OBJECT

public:
    enum class Connection { Work, ListInBlocks };

    explicit DbConnector(QObject *parent = nullptr);
    explicit DbConnector(Connection connection, QObject *parent = nullptr);
    ~DbConnector() override;

    // Makes sure the data folder exists and the connection is registered and
    // open; failures are reported here and leave the handle unusable. A
    // database that cannot be opened is told with why, once a run for each
    // reason: every later connector meets it again the same way.
    void open();

    // A handle to the calling thread's connection, for QSqlQuery objects.
    QSqlDatabase database() const;

    // Closes the connection; the next connector of the thread opens it again.
    void close();
    // Closes the calling thread's connection when it has one, making and
    // opening nothing: a program folder that could not take the database is
    // not tried again at the end of the run.
    static void closeThreadConnection();

    static QString databasePath();
    static QString databaseDir();

    // The connection name of the calling thread.
    static QString connectionName();

    // How long a statement waits for another connection's write lock (the
    // program's own connections take turns at it: DbWriteTurns).
    static const int BusyTimeoutMs = 5000;

    // Why SQLite refused the database at that path, in the user's words.
    static QString describeFailure(const QSqlError &error, const QString &path);
    // Why the data folder could not be made there: the folder above it that
    // the user cannot write, a disk that is read-only or full.
    static QString describeFolderFailure(const QString &dir);
    // Why the calling thread's connection could not be opened the last time
    // it was tried; empty once it opened.
    static QString openFailure();

    // While one lives in a thread, a database that cannot be opened there is
    // logged but not told: its caller tells why (the start of the program),
    // and no later connector tells it again.
    class QuietOpening
    {
    public:
        QuietOpening();
        ~QuietOpening();

    private:
        Q_DISABLE_COPY(QuietOpening)
    };

private:
    Connection m_connection = Connection::Work;
    QSqlDatabase m_database;
};

#endif // DBCONNECTOR_H
