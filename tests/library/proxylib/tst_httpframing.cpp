// Where a request or an answer ends when its bytes arrive piece by piece:
// every split must frame it as the whole does, the search carried from piece
// to piece; and the requests cut out of a connection's stream.

#include "proxylib/httpframing.h"
#include "proxylib/httprequestcutter.h"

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

QByteArray chunkedAnswer()
{
    QByteArray out
        = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = "<A><url>https://check.egais.ru?id=1f2e</url><sign>0A1B</sign></A>";
    for (int at = 0; at < body.size(); at += 7) {
        const QByteArray chunk = body.mid(at, 7);
        out += QByteArray::number(chunk.size(), 16) + ";x=y\r\n" + chunk + "\r\n";
    }
    return out + "0\r\nX-Trailer: t\r\n\r\n";
}

} // namespace

class tst_HttpFraming : public QObject
{
    Q_OBJECT

private slots:
    void requestInPiecesFramedAsWhole_data();
    void requestInPiecesFramedAsWhole();
    void requestsCutFromStream_data();
    void requestsCutFromStream();
    void longHeadRefused();
    void longChunkSizeLineRefused_data();
    void longChunkSizeLineRefused();
    void trailersCountTowardsMessageCap_data();
    void trailersCountTowardsMessageCap();
    void nearMatchingBodySearchedOnce_data();
    void nearMatchingBodySearchedOnce();
    void chunkedBodyInPiecesWalkedOnce_data();
    void chunkedBodyInPiecesWalkedOnce();
    void endMarkerFoundWhereAPlainSearchFindsIt_data();
    void endMarkerFoundWhereAPlainSearchFindsIt();
};

void tst_HttpFraming::requestInPiecesFramedAsWhole_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("method"); // empty: a request
    QTest::addColumn<int>("pieceSize");

    const QByteArray get = "GET /opt/out HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray lengthAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<A/>\n";
    const QList<int> sizes{1, 2, 3, 5, 7, 64};
    for (int size : sizes) {
        const QByteArray suffix = QByteArray::number(size);
        QTest::newRow(("multipart, end marker only, pieces of " + suffix).constData())
            << multipartPost(false) << QByteArray() << size;
        QTest::newRow(("multipart with length, pieces of " + suffix).constData())
            << multipartPost(true) << QByteArray() << size;
        QTest::newRow(("chunked, pieces of " + suffix).constData())
            << chunkedPost() << QByteArray() << size;
        QTest::newRow(("GET, pieces of " + suffix).constData()) << get << QByteArray() << size;
        QTest::newRow(("head of bare line feeds, pieces of " + suffix).constData())
            << QByteArray("GET /opt/in HTTP/1.1\nHost: 127.0.0.1\n\n") << QByteArray() << size;
        QTest::newRow(("head of mixed line ends, pieces of " + suffix).constData())
            << QByteArray("GET /opt/in HTTP/1.1\r\nHost: u\n\r\nX: \r\n\n") << QByteArray() << size;
        QTest::newRow(("chunked answer after an interim one, pieces of " + suffix).constData())
            << chunkedAnswer() << QByteArray("POST") << size;
        QTest::newRow(("answer with length, pieces of " + suffix).constData())
            << lengthAnswer << QByteArray("GET") << size;
        QTest::newRow(("answer to HEAD, pieces of " + suffix).constData())
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n") << QByteArray("HEAD")
            << size;
    }
}

void tst_HttpFraming::requestInPiecesFramedAsWhole()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, method);
    QFETCH(int, pieceSize);

    const bool answer = !method.isEmpty();
    const auto frame = [&](const QByteArray &data, int *end, HttpFraming::Progress *progress) {
        return answer ? HttpFraming::responseEnd(data, method, end, progress)
                      : HttpFraming::requestEnd(data, end, progress);
    };
    // The next message is already behind it on the connection.
    const QByteArray next
        = answer ? "HTTP/1.1 204 No Content\r\n\r\n" : "GET /next HTTP/1.1\r\n\r\n";
    const QByteArray stream = message + next;
    int wholeEnd = -1;
    QCOMPARE(frame(stream, &wholeEnd, nullptr), HttpFraming::Complete);
    QCOMPARE(wholeEnd, message.size());

    QByteArray data;
    HttpFraming::Progress progress;
    int at = 0;
    while (true) {
        data += stream.mid(at, pieceSize);
        at += pieceSize;
        int end = -1;
        const HttpFraming::Result result = frame(data, &end, &progress);
        // The search carried over from the pieces before finds what a
        // search of all the bytes at once finds.
        int freshEnd = -1;
        QCOMPARE(frame(data, &freshEnd, nullptr), result);
        if (result == HttpFraming::Incomplete) {
            QVERIFY(data.size() < message.size());
            continue;
        }
        QCOMPARE(result, HttpFraming::Complete);
        QCOMPARE(end, freshEnd);
        // Without a length, the line break after the end marker is taken
        // when it is there already: a client that sends none is not kept
        // waiting for it.
        if (end != message.size()) {
            QVERIFY(message.endsWith("--\r\n"));
            QCOMPARE(end, message.size() - 2);
            QVERIFY(data.size() < message.size());
        }
        break;
    }
}

void tst_HttpFraming::requestsCutFromStream_data()
{
    QTest::addColumn<int>("pieceSize");

    for (int size : {1, 3, 64, 100000})
        QTest::newRow(("pieces of " + QByteArray::number(size)).constData()) << size;
}

void tst_HttpFraming::requestsCutFromStream()
{
    QFETCH(int, pieceSize);

    // Requests one after the other on one connection, with empty lines
    // between some of them, tiny ones among them by the thousand.
    QList<QByteArray> requests{multipartPost(false), chunkedPost(),
                               "GET /opt/out HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                               multipartPost(true)};
    for (int i = 0; i < 3000; ++i)
        requests.append(i % 2 ? "a b c\n\n" : "a b c\r\n\r\n");
    requests.append(multipartPost(false));
    QByteArray stream;
    for (int i = 0; i < requests.size(); ++i)
        stream += (i % 3 == 1 ? "\r\n" : "") + requests.at(i);

    HttpRequestCutter cutter;
    QList<QByteArray> cut;
    for (int at = 0; at < stream.size(); at += pieceSize) {
        cutter.append(stream.mid(at, pieceSize));
        QByteArray request;
        HttpFraming::Result result;
        while ((result = cutter.next(&request)) == HttpFraming::Complete)
            cut.append(request);
        QCOMPARE(result, HttpFraming::Incomplete);
    }
    QCOMPARE(cut.size(), requests.size());
    for (int i = 0; i < requests.size(); ++i) {
        // A multipart body without a length ends at its marker; the line
        // break after it is the request's when it came with the marker.
        const QByteArray &expected = requests.at(i);
        const bool markerEnded = expected.endsWith("--\r\n") && !expected.contains("Length");
        if (markerEnded && cut.at(i).size() == expected.size() - 2)
            QCOMPARE(cut.at(i) + "\r\n", expected);
        else
            QCOMPARE(cut.at(i), expected);
    }
    QVERIFY(cutter.isEmpty());

    // Bytes that are no request stop the cutting.
    cutter.append("GET /x HTTP/1.1\r\nno colon here\r\n\r\nGET /y HTTP/1.1\r\n\r\n");
    QByteArray request;
    QCOMPARE(cutter.next(&request), HttpFraming::Malformed);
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

void tst_HttpFraming::longChunkSizeLineRefused_data()
{
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("extension"); // bytes of the size line's extension
    QTest::addColumn<bool>("lineEnded");
    QTest::addColumn<int>("expected");

    // Within its limit a size line is read; past it, it is refused whether
    // its end has come or not: a line read again for every piece of its
    // chunk would cost the proxy its length each time.
    for (bool request : {true, false}) {
        const QByteArray kind = request ? "request, " : "answer, ";
        QTest::newRow((kind + "within the limit").constData())
            << request << 1000 << true << int(HttpFraming::Incomplete);
        QTest::newRow((kind + "past the limit, ended").constData())
            << request << 4000 << true << int(HttpFraming::Malformed);
        QTest::newRow((kind + "past the limit, still coming").constData())
            << request << 4000 << false << int(HttpFraming::Malformed);
        QTest::newRow((kind + "far past the limit, ended").constData())
            << request << 4 * 1024 * 1024 << true << int(HttpFraming::Malformed);
    }
}

void tst_HttpFraming::longChunkSizeLineRefused()
{
    QFETCH(bool, request);
    QFETCH(int, extension);
    QFETCH(bool, lineEnded);
    QFETCH(int, expected);

    QByteArray message = request ? "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    message += "100;" + QByteArray(extension, 'x');
    // The chunk's first bytes only: the rest is still to come.
    if (lineEnded)
        message += "\r\n<A/>";
    int end = -1;
    const HttpFraming::Result result = request ? HttpFraming::requestEnd(message, &end)
                                               : HttpFraming::responseEnd(message, "POST", &end);
    QCOMPARE(int(result), expected);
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

void tst_HttpFraming::nearMatchingBodySearchedOnce_data()
{
    QTest::addColumn<int>("boundaryLength");
    QTest::addColumn<bool>("refused");

    // RFC 2046 allows a boundary of 70 characters; a longer one is no
    // multipart body and is refused once the head is read.
    QTest::newRow("boundary of 70") << 70 << false;
    QTest::newRow("boundary of 71") << 71 << true;
    QTest::newRow("boundary of 4 K") << 4096 << true;
    QTest::newRow("boundary of 60 K") << 60 * 1024 << true;
}

void tst_HttpFraming::nearMatchingBodySearchedOnce()
{
    QFETCH(int, boundaryLength);
    QFETCH(bool, refused);

    // A boundary of dashes, legal characters, and a body of runs of dashes
    // that fall short of its end marker by one: every byte starts a near
    // match of the marker.
    const QByteArray boundary(boundaryLength, '-');
    const QByteArray marker = "--" + boundary + "--";
    const QByteArray head = "POST /xml HTTP/1.1\r\nHost: u\r\n"
                            "Content-Type: multipart/form-data; boundary="
        + boundary + "\r\n\r\n";
    const QByteArray run = QByteArray(marker.size() - 1, '-') + 'x';
    QByteArray body;
    while (body.size() < 1024 * 1024)
        body += run;

    // In reads of 64 KiB, as a client connection takes them.
    const int read = 64 * 1024;
    QByteArray data = head;
    HttpFraming::Progress progress;
    int end = -1;
    for (int at = 0; at < body.size(); at += read) {
        data += body.mid(at, read);
        const qint64 before = progress.looked;
        const HttpFraming::Result result = HttpFraming::requestEnd(data, &end, &progress);
        if (refused) {
            QCOMPARE(int(result), int(HttpFraming::Malformed));
            return;
        }
        QCOMPARE(int(result), int(HttpFraming::Incomplete));
        // Each byte of the read is looked at a bounded number of times,
        // however long the marker it nearly matches.
        const qint64 looked = progress.looked - before;
        const int bytes = qMin(read, body.size() - at);
        QVERIFY2(looked >= bytes && looked <= 2 * bytes + marker.size(),
                 qPrintable(QStringLiteral("%1 bytes read, %2 looked at").arg(bytes).arg(looked)));
    }
    // The marker ends it, wherever it comes.
    data += "\r\n" + marker + "\r\n";
    QCOMPARE(int(HttpFraming::requestEnd(data, &end, &progress)), int(HttpFraming::Complete));
    QCOMPARE(end, data.size());
    int freshEnd = -1;
    QCOMPARE(int(HttpFraming::requestEnd(data, &freshEnd)), int(HttpFraming::Complete));
    QCOMPARE(freshEnd, end);
}

void tst_HttpFraming::chunkedBodyInPiecesWalkedOnce_data()
{
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("extension"); // bytes of each size line's extension
    QTest::addColumn<int>("pieceSize");

    // Size lines short and near their limit, the body arriving a byte at a
    // time (a slow peer) or in larger pieces.
    for (bool request : {true, false}) {
        for (int extension : {0, 1000}) {
            for (int piece : {1, 7, 4096}) {
                QTest::addRow("%s, extension of %d, pieces of %d", request ? "request" : "answer",
                              extension, piece)
                    << request << extension << piece;
            }
        }
    }
}

void tst_HttpFraming::chunkedBodyInPiecesWalkedOnce()
{
    QFETCH(bool, request);
    QFETCH(int, extension);
    QFETCH(int, pieceSize);

    const QByteArray head = request ? "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray line
        = extension > 0 ? "1000;" + QByteArray(extension, 'x') + "\r\n" : QByteArray("1000\r\n");
    QByteArray body;
    for (int i = 0; i < 3; ++i)
        body += line + QByteArray(0x1000, char('a' + i)) + "\r\n";
    body += "0\r\nX-Trailer: t\r\n\r\n";
    const QByteArray message = head + body;

    HttpFraming::Progress progress;
    int end = -1;
    HttpFraming::Result result = HttpFraming::Incomplete;
    QByteArray data = head;
    for (int at = 0; at < body.size(); at += pieceSize) {
        QCOMPARE(int(result), int(HttpFraming::Incomplete));
        data += body.mid(at, pieceSize);
        result = request ? HttpFraming::requestEnd(data, &end, &progress)
                         : HttpFraming::responseEnd(data, "POST", &end, &progress);
    }
    QCOMPARE(int(result), int(HttpFraming::Complete));
    QCOMPARE(end, message.size());
    // The chunks' data is passed over, each size line and trailer searched
    // and read once, however the body arrives: a line read again for every
    // piece of its chunk would cost its length each time.
    QVERIFY2(progress.looked <= 2 * body.size(),
             qPrintable(QStringLiteral("a body of %1 bytes, %2 looked at")
                            .arg(body.size())
                            .arg(progress.looked)));
    int freshEnd = -1;
    const HttpFraming::Result whole = request
        ? HttpFraming::requestEnd(message, &freshEnd)
        : HttpFraming::responseEnd(message, "POST", &freshEnd);
    QCOMPARE(int(whole), int(HttpFraming::Complete));
    QCOMPARE(freshEnd, end);
    QCOMPARE(HttpFraming::dechunked(message),
             head + QByteArray(0x1000, 'a') + QByteArray(0x1000, 'b') + QByteArray(0x1000, 'c'));
}

void tst_HttpFraming::endMarkerFoundWhereAPlainSearchFindsIt_data()
{
    QTest::addColumn<QByteArray>("boundary");
    QTest::addColumn<QByteArray>("body");

    // Bodies whose near matches overlap the marker's own repeats, where a
    // search carried from piece to piece must fall back within the marker.
    QTest::newRow("dashes") << QByteArray("--") << QByteArray("--------x------");
    QTest::newRow("repeated halves") << QByteArray("abab") << QByteArray("--ababab--abab--");
    QTest::newRow("dash inside") << QByteArray("a-a") << QByteArray("---a-a-a---a-a--");
    QTest::newRow("line ends near it")
        << QByteArray("b7e1") << QByteArray("\r\n--b7e\r\n--b7e1-\r\n--b7e1--\r\n");
    QTest::newRow("70 characters")
        << QByteArray(69, 'z') + 'y' << QByteArray(2000, 'z') + "--" + QByteArray(69, 'z') + "y--";
    // Bytes of a small alphabet, seeded: near matches everywhere.
    QRandomGenerator random(20260126);
    for (int i = 0; i < 8; ++i) {
        const char alphabet[] = {'-', 'a', 'b', '\r', '\n'};
        QByteArray boundary;
        for (int n = 1 + int(random.bounded(6)); n > 0; --n)
            boundary += alphabet[random.bounded(3)];
        QByteArray body;
        for (int n = 2000; n > 0; --n)
            body += alphabet[random.bounded(5)];
        QTest::addRow("seeded %d", i) << boundary << body + "--" + boundary + "--";
    }
}

void tst_HttpFraming::endMarkerFoundWhereAPlainSearchFindsIt()
{
    QFETCH(QByteArray, boundary);
    QFETCH(QByteArray, body);

    const QByteArray head = "POST /xml HTTP/1.1\r\nContent-Type: multipart/form-data; boundary="
        + boundary + "\r\n\r\n";
    const QByteArray message = head + body + "\r\ntail";
    // Where a plain search of the whole body finds the marker first.
    const QByteArray marker = "--" + boundary + "--";
    int expected = head.size() + body.indexOf(marker) + marker.size();
    QVERIFY(expected > head.size());
    if (message.mid(expected, 2) == "\r\n")
        expected += 2;
    for (const int pieceSize : {1, 2, 3, 7, 64, 100000}) {
        QByteArray data;
        HttpFraming::Progress progress;
        HttpFraming::Result result = HttpFraming::Incomplete;
        int end = -1;
        for (int at = 0; result == HttpFraming::Incomplete && at < message.size();
             at += pieceSize) {
            data += message.mid(at, pieceSize);
            result = HttpFraming::requestEnd(data, &end, &progress);
        }
        QCOMPARE(int(result), int(HttpFraming::Complete));
        // The line break after the marker is taken when it came with it.
        QVERIFY2(end == expected || (end == expected - 2 && data.size() < expected),
                 qPrintable(QStringLiteral("pieces of %1: end %2, expected %3")
                                .arg(pieceSize)
                                .arg(end)
                                .arg(expected)));
    }
}

QTEST_GUILESS_MAIN(tst_HttpFraming)
#include "tst_httpframing.moc"
