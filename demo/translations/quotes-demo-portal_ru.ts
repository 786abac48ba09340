<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>DemoPortal</name>
    <message>
        <source>A demo quotes portal on 127.0.0.1. Its first line of output is the HOST:PORT it listens on, for quotes --host.</source>
        <translation>Демонстрационный портал котировок на 127.0.0.1. Первая строка его вывода — HOST:PORT, на котором он принимает соединения, для quotes --host.</translation>
    </message>
    <message>
        <source>The port to listen on (default: a free one).</source>
        <translation>Порт, на котором принимать соединения (по умолчанию — свободный).</translation>
    </message>
    <message>
        <source>port</source>
        <translation>порт</translation>
    </message>
    <message>
        <source>Seconds a client has to send a whole request head (default: 10).</source>
        <translation>Сколько секунд у клиента есть на то, чтобы прислать заголовок запроса целиком (по умолчанию 10).</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>секунды</translation>
    </message>
    <message>
        <source>Seconds a connection may stay idle between requests (default: 30).</source>
        <translation>Сколько секунд соединение может простаивать между запросами (по умолчанию 30).</translation>
    </message>
    <message>
        <source>Serve HTTPS with this PEM certificate (chain), with --tls-key.</source>
        <translation>Работать по HTTPS с этим сертификатом PEM (цепочкой), вместе с --tls-key.</translation>
    </message>
    <message>
        <source>file</source>
        <translation>файл</translation>
    </message>
    <message>
        <source>The PEM private key of --tls-cert.</source>
        <translation>Закрытый ключ PEM для --tls-cert.</translation>
    </message>
    <message>
        <source>--port takes a number from 0 to 65535</source>
        <translation>--port принимает число от 0 до 65535</translation>
    </message>
    <message>
        <source>--%1 takes a number of seconds above 0</source>
        <translation>--%1 принимает число секунд больше 0</translation>
    </message>
    <message>
        <source>--tls-cert and --tls-key go together</source>
        <translation>--tls-cert и --tls-key указываются вместе</translation>
    </message>
    <message>
        <source>cannot read --tls-cert or --tls-key</source>
        <translation>не удаётся прочитать --tls-cert или --tls-key</translation>
    </message>
    <message>
        <source>--tls-cert or --tls-key holds no PEM certificate or key</source>
        <translation>в --tls-cert или --tls-key нет сертификата или ключа PEM</translation>
    </message>
    <message>
        <source>cannot listen on 127.0.0.1:%1</source>
        <translation>не удаётся принимать соединения на 127.0.0.1:%1</translation>
    </message>
</context>
</TS>
