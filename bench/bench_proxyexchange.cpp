// 1,000 cheque exchanges with the fake UTM: through the UTM proxy (in a
// worker thread of its own, as the program runs it) and, as the baseline,
// the same client straight to the fake UTM, in one run.

#include "benchsupport.h"
#include "fixtures/fakeutm.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxyserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>

#include <cstdio>

namespace {

const int Exchanges = 1000;

// A cheque of 20 bottles, posted as the registers post it.
QByteArray chequeRequest()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cheque inn=\"7700000000\" "
                     "kpp=\"770001001\" address=\"г. Москва, ул. Тверская, д. 1\" name=\"ООО "
                     "Ромашка\" kassa=\"0123456789\" shift=\"12\" number=\"345\" "
                     "datetime=\"0103241020\">\n";
    for (int i = 0; i < 20; ++i) {
        xml += "  <Bottle price=\"459.90\" barcode=\"22N00001BT3LNZ3L5K711FO90504001001049RRVTP"
               "5MI7UBCTEDHKS9RE5LHY3JB9O"
            + QByteArray::number(i % 10) + "\" ean=\"4607004650097\" volume=\"0.5000\"/>\n";
    }
    xml += "</Cheque>\n";
    const QByteArray body = "--bnd\r\nContent-Disposition: form-data; name=\"xml_file\"; "
                            "filename=\"cheque.xml\"\r\nContent-Type: text/xml\r\n\r\n"
        + xml + "\r\n--bnd--\r\n";
    return "POST /xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
           "boundary=bnd\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

double run(quint16 port, const QByteArray &request, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Exchanges && *ok; ++i)
        *ok = httpExchange(port, request);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    // The proxy's log of every exchange is not what is measured.
    qputenv("QT_LOGGING_RULES", "proxy.debug=false;proxy.info=false");
    QCoreApplication app(argc, argv);

    FakeUtm utm;
    if (!utm.start())
        return 1;
    utm.setRoute("POST", "/xml", [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                      "standalone=\"no\"?>\n<A><url>https://check.egais.ru?id="
                                      "1f2e</url><sign>0A1B2C3D4E5F</sign><ver>2</ver></A>");
    });

    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    const quint16 proxyPort = probe.serverPort();
    probe.close();
    ProxyConfig config;
    config.listenPort = QString::number(proxyPort);
    config.utmHost = QStringLiteral("127.0.0.1");
    config.utmPort = QString::number(utm.port());
    ProxyConfig::set(config);

    QThread proxyThread;
    auto *proxy = new ProxyServer;
    proxy->moveToThread(&proxyThread);
    QObject::connect(&proxyThread, &QThread::finished, proxy, &QObject::deleteLater);
    proxyThread.start();
    bool started = false;
    QMetaObject::invokeMethod(
        proxy, [&] { started = proxy->init(); }, Qt::BlockingQueuedConnection);
    if (!started)
        return 1;

    const QByteArray request = chequeRequest();
    bool ok = true;
    // A warm-up of each road, then the measured runs.
    run(utm.port(), request, &ok);
    run(proxyPort, request, &ok);
    const double direct = run(utm.port(), request, &ok);
    const double proxied = run(proxyPort, request, &ok);
    proxyThread.quit();
    proxyThread.wait();
    if (!ok) {
        std::printf("an exchange failed\n");
        return 1;
    }
    std::printf("%d cheque exchanges of %d bytes\n", Exchanges, int(request.size()));
    std::printf("straight to the fake UTM: %.1f ms\n", direct);
    std::printf("through the proxy:        %.1f ms\n", proxied);
    std::printf("ratio proxy/straight:     %.2f\n", proxied / direct);
    return 0;
}
