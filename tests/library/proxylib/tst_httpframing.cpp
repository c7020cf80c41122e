// Where a request ends when its bytes arrive piece by piece: every split must
// frame it as the whole does, the search carried from piece to piece.

#include "proxylib/httpframing.h"

#include <QtTest>

namespace {

QByteArray multipartBody(const QByteArray &boundary)
{
    return "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"xml_file\"; filename=\"c.xml\"\r\n"
          "Content-Type: text/xml\r\n\r\n<Cheque number=\"17\">\n\n<Bottle/></Cheque>\r\n--"
        + boundary + "--\r\n";
}

QByteArray multipartPost(bool withLength)
{
    const QByteArray body = multipartBody("b7e1");
    QByteArray head = "POST /xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: multipart/form-data; boundary=b7e1\r\n";
    if (withLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

QByteArray chunkedPost()
{
    const QByteArray body = multipartBody("chunky");
    QByteArray out = "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int at = 0; at < body.size(); at += 40) {
        const QByteArray chunk = body.mid(at, 40);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

} // namespace

class tst_HttpFraming : public QObject
{
    Q_OBJECT

private slots:
    void requestInPiecesFramedAsWhole_data();
    void requestInPiecesFramedAsWhole();
    void longHeadRefused();
    void trailersCountTowardsMessageCap_data();
    void trailersCountTowardsMessageCap();
};

void tst_HttpFraming::requestInPiecesFramedAsWhole_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("pieceSize");

    const QByteArray get = "GET /opt/out HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QList<int> sizes{1, 2, 3, 5, 7, 64};
    for (int size : sizes) {
        const QByteArray suffix = QByteArray::number(size);
        QTest::newRow(("multipart, end marker only, pieces of " + suffix).constData())
            << multipartPost(false) << size;
        QTest::newRow(("multipart with length, pieces of " + suffix).constData())
            << multipartPost(true) << size;
        QTest::newRow(("chunked, pieces of " + suffix).constData()) << chunkedPost() << size;
        QTest::newRow(("GET, pieces of " + suffix).constData()) << get << size;
        QTest::newRow(("head of bare line feeds, pieces of " + suffix).constData())
            << QByteArray("GET /opt/in HTTP/1.1\nHost: 127.0.0.1\n\n") << size;
    }
}

void tst_HttpFraming::requestInPiecesFramedAsWhole()
{
    QFETCH(QByteArray, request);
    QFETCH(int, pieceSize);

    // The next request is already behind it on the connection.
    const QByteArray next = "GET /next HTTP/1.1\r\n\r\n";
    const QByteArray stream = request + next;
    int wholeEnd = -1;
    QCOMPARE(HttpFraming::requestEnd(stream, &wholeEnd), HttpFraming::Complete);
    QCOMPARE(wholeEnd, request.size());

    QByteArray data;
    int searched = 0;
    int at = 0;
    while (true) {
        data += stream.mid(at, pieceSize);
        at += pieceSize;
        int end = -1;
        const HttpFraming::Result result = HttpFraming::requestEnd(data, &end, &searched);
        // The search carried over from the pieces before finds what a
        // search of all the bytes at once finds.
        int freshEnd = -1;
        QCOMPARE(HttpFraming::requestEnd(data, &freshEnd), result);
        if (result == HttpFraming::Incomplete) {
            QVERIFY(data.size() < request.size());
            continue;
        }
        QCOMPARE(result, HttpFraming::Complete);
        QCOMPARE(end, freshEnd);
        // Without a length, the line break after the end marker is taken
        // when it is there already: a client that sends none is not kept
        // waiting for it.
        if (end != request.size()) {
            QVERIFY(request.endsWith("--\r\n"));
            QCOMPARE(end, request.size() - 2);
            QVERIFY(data.size() < request.size());
        }
        break;
    }
}

void tst_HttpFraming::longHeadRefused()
{
    // A head that never ends is refused once it is past the limit, however
    // it arrived, and a head just within the limit is read.
    const QByteArray line = "X-Filler: " + QByteArray(90, 'x') + "\r\n";
    QByteArray head = "GET / HTTP/1.1\r\n";
    while (head.size() + line.size() + 2 <= HttpFraming::MaxHeadBytes)
        head += line;
    int end = -1;
    QCOMPARE(HttpFraming::requestEnd(head + "\r\n", &end), HttpFraming::Complete);
    QCOMPARE(end, head.size() + 2);

    QByteArray endless = "GET / HTTP/1.1\r\n";
    while (endless.size() <= HttpFraming::MaxHeadBytes + 4096)
        endless += line;
    QCOMPARE(HttpFraming::requestEnd(endless, &end), HttpFraming::Malformed);
    QCOMPARE(HttpFraming::requestEnd(endless + "\r\n" + QByteArray(100000, 'y'), &end),
             HttpFraming::Malformed);
}

void tst_HttpFraming::trailersCountTowardsMessageCap_data()
{
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("trailerBytes");
    QTest::addColumn<bool>("ended"); // the empty line closing the trailers is there
    QTest::addColumn<int>("expected");

    // Trailer lines each within the head limit; together past the message cap
    // or not.
    const int past = HttpFraming::MaxMessageBytes + 1024 * 1024;
    for (bool request : {true, false}) {
        const QByteArray kind = request ? "request, " : "answer, ";
        QTest::newRow((kind + "a few trailers").constData())
            << request << 4096 << true << int(HttpFraming::Complete);
        QTest::newRow((kind + "trailers past the cap, ended").constData())
            << request << past << true << int(HttpFraming::Malformed);
        QTest::newRow((kind + "trailers past the cap, still coming").constData())
            << request << past << false << int(HttpFraming::Malformed);
    }
}

void tst_HttpFraming::trailersCountTowardsMessageCap()
{
    QFETCH(bool, request);
    QFETCH(int, trailerBytes);
    QFETCH(bool, ended);
    QFETCH(int, expected);

    QByteArray message = request ? "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    message += "5\r\n<A/>\n\r\n0\r\n";
    const QByteArray line = "X-Trailer: " + QByteArray(8000, 't') + "\r\n";
    message.reserve(message.size() + trailerBytes + line.size() + 2);
    const int target = message.size() + trailerBytes;
    while (message.size() < target)
        message += line;
    if (ended)
        message += "\r\n";
    int end = -1;
    const HttpFraming::Result result = request ? HttpFraming::requestEnd(message, &end)
                                               : HttpFraming::responseEnd(message, "POST", &end);
    QCOMPARE(int(result), expected);
    if (result == HttpFraming::Complete)
        QCOMPARE(end, message.size());
}

QTEST_GUILESS_MAIN(tst_HttpFraming)
#include "tst_httpframing.moc"
