<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Client</name>
    <message>
        <source>libcurl could not be initialised: %1</source>
        <translation>не удалось инициализировать библиотеку libcurl: %1</translation>
    </message>
    <message>
        <source>libcurl could not make its multi handle</source>
        <translation>библиотека libcurl не смогла создать multi-дескриптор</translation>
    </message>
    <message>
        <source>libcurl refused an option: %1</source>
        <translation>библиотека libcurl отклонила параметр: %1</translation>
    </message>
    <message>
        <source>libcurl could not start the download: %1</source>
        <translation>библиотека libcurl не смогла начать загрузку: %1</translation>
    </message>
    <message>
        <source>libcurl could not make a transfer handle</source>
        <translation>библиотека libcurl не смогла создать дескриптор передачи</translation>
    </message>
    <message>
        <source>cannot reach the proxy %1: %2</source>
        <translation>не удаётся связаться с прокси %1: %2</translation>
    </message>
    <message>
        <source>the proxy %1 failed: %2</source>
        <translation>сбой прокси %1: %2</translation>
    </message>
    <message>
        <source>the proxy %1 refused the tunnel: %2</source>
        <translation>прокси %1 не открыл туннель: %2</translation>
    </message>
    <message>
        <source>the proxy %1 answered what is not HTTP</source>
        <translation>прокси %1 ответил не по протоколу HTTP</translation>
    </message>
    <message>
        <source>A download is already under way</source>
        <translation>Загрузка уже идёт</translation>
    </message>
    <message>
        <source>libcurl could not hold the request headers</source>
        <translation>библиотеке libcurl не хватило памяти для заголовков запроса</translation>
    </message>
    <message>
        <source>the proxy %1 refused the request: %2</source>
        <translation>прокси %1 отклонил запрос: %2</translation>
    </message>
    <message>
        <source>%1 (from the portal or from the proxy %2)</source>
        <translation>%1 (от портала или от прокси %2)</translation>
    </message>
    <message>
        <source>the proxy %1&apos;s certificate could not be verified: %2</source>
        <translation>не удалось проверить сертификат прокси %1: %2</translation>
    </message>
    <message>
        <source>no secure (TLS) connection to the proxy %1: %2</source>
        <translation>не удалось установить защищённое соединение (TLS) с прокси %1: %2</translation>
    </message>
    <message>
        <source>the program&apos;s HTTP transport cannot be loaded: %1</source>
        <translation>не удаётся загрузить HTTP-транспорт программы: %1</translation>
    </message>
    <message>
        <source>the program&apos;s HTTP transport made no downloader; reinstalling the quotes package restores it</source>
        <translation>загрузка не начинается: HTTP-транспорт программы повреждён; переустановите пакет quotes</translation>
    </message>
    <message>
        <source>no data came from the portal %1 port %2 for %3 s</source>
        <translation>от портала %1 (порт %2) не было данных в течение %3&#xa0;с</translation>
    </message>
    <message>
        <source>the reply has a header line longer than 100 KiB, or memory ran out</source>
        <translation>в ответе есть строка заголовка длиннее 100&#xa0;КиБ, или закончилась память</translation>
    </message>
    <message>
        <source>memory ran out while reading the reply</source>
        <translation>при чтении ответа закончилась память</translation>
    </message>
    <message>
        <source>the reply gives two different Content-Length values</source>
        <translation>в ответе два разных значения Content-Length</translation>
    </message>
    <message>
        <source>the reply body is larger than %1</source>
        <translation>тело ответа больше %1</translation>
    </message>
    <message>
        <source>libcurl could not let a transfer go: %1</source>
        <translation>библиотека libcurl не смогла освободить передачу: %1</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>&quot;%1&quot; is not a HOST or HOST:PORT for %2</source>
        <translation>«%1» — не HOST и не HOST:PORT для %2</translation>
    </message>
    <message>
        <source>--format takes plain, line, json, waybar or i3blocks, not &quot;%1&quot;</source>
        <translation>--format принимает plain, line, json, waybar или i3blocks, а не «%1»</translation>
    </message>
    <message>
        <source>--watch takes a whole number of seconds from %1 to %2, not &quot;%3&quot;</source>
        <translation>--watch принимает целое число секунд от %1 до %2, а не «%3»</translation>
    </message>
    <message>
        <source>%1 takes no user name or password: a command line is visible to every user of the machine; put the proxy into the settings file instead (proxy=http://USER:PASSWORD@HOST:PORT in %2, readable by you alone)</source>
        <translation>%1 не принимает имя пользователя и пароль: командную строку видят все пользователи компьютера; укажите прокси в файле настроек (proxy=http://USER:PASSWORD@HOST:PORT в %2, доступном для чтения только вам)</translation>
    </message>
    <message>
        <source>%1 is not a proxy URL (http://, https://, socks5:// or socks5h:// and HOST:PORT, with USER:PASSWORD@ only in the settings file)</source>
        <translation>%1 — не URL прокси (http://, https://, socks5:// или socks5h:// и HOST:PORT; USER:PASSWORD@ — только в файле настроек)</translation>
    </message>
    <message>
        <source>the proxy URL of %1 needs its port (HOST:3128, say)</source>
        <translation>в URL прокси из %1 нужен порт (например, HOST:3128)</translation>
    </message>
    <message>
        <source>no portal is set: --host, or host= in %1</source>
        <translation>портал не задан: укажите --host или host= в %1</translation>
    </message>
    <message>
        <source>Path to the platform plugins.</source>
        <translation>Путь к модулям платформы.</translation>
    </message>
    <message>
        <source>Platform theme.</source>
        <translation>Тема платформы.</translation>
    </message>
    <message>
        <source>Additional plugins to load, can be specified multiple times.</source>
        <translation>Дополнительные модули для загрузки; можно указать несколько раз.</translation>
    </message>
    <message>
        <source>Window geometry for the main window, like 100x100+50+50.</source>
        <translation>Геометрия главного окна, например 100x100+50+50.</translation>
    </message>
    <message>
        <source>Default window icon.</source>
        <translation>Значок окна по умолчанию.</translation>
    </message>
    <message>
        <source>Title of the first window.</source>
        <translation>Заголовок первого окна.</translation>
    </message>
    <message>
        <source>Sets the layout direction to right to left.</source>
        <translation>Располагает элементы справа налево.</translation>
    </message>
    <message>
        <source>Restores the application from an earlier session.</source>
        <translation>Восстанавливает приложение из прошлого сеанса.</translation>
    </message>
    <message>
        <source>The widget style (fusion, windows, …).</source>
        <translation>Стиль виджетов (fusion, windows, …).</translation>
    </message>
    <message>
        <source>A style sheet for the widgets.</source>
        <translation>Таблица стилей для виджетов.</translation>
    </message>
    <message>
        <source>Prints how many widgets were left undestroyed at the end.</source>
        <translation>В конце сообщает, сколько виджетов не было уничтожено.</translation>
    </message>
    <message>
        <source>The X display to use.</source>
        <translation>Дисплей X, к которому подключаться.</translation>
    </message>
    <message>
        <source>The application name for the X resources.</source>
        <translation>Имя приложения для ресурсов X.</translation>
    </message>
    <message>
        <source>Activates the QML/JS debugger.</source>
        <translation>Включает отладчик QML/JS.</translation>
    </message>
    <message>
        <source>Shows the current US dollar and euro quotes of a quotes portal.

The portal is --host, else the line host=HOST[:PORT] of %1, else %2.</source>
        <translation>Показывает текущие курсы доллара США и евро с портала котировок.

Портал задаётся параметром --host, иначе строкой host=HOST[:PORT] в %1; если нет ни того ни другого, читается %2.</translation>
    </message>
    <message>
        <source>The quotes portal to read, as HOST[:PORT] (plain HTTP), http://HOST[:PORT] or https://HOST[:PORT] (one trailing / is taken); it overrides the settings file.</source>
        <translation>Портал котировок: HOST[:PORT] (обычный HTTP), http://HOST[:PORT] или https://HOST[:PORT] (одна косая черта в конце допустима); имеет приоритет над файлом настроек.</translation>
    </message>
    <message>
        <source>host</source>
        <translation>хост</translation>
    </message>
    <message>
        <source>A file of CA certificates (PEM) to verify an HTTPS portal (or proxy) against, instead of the system&apos;s whole store; it overrides the settings file, where a relative cacert= is relative to the file&apos;s folder.</source>
        <translation>Файл сертификатов ЦС (PEM) для проверки портала HTTPS (или прокси) вместо всего системного хранилища; имеет приоритет над файлом настроек, где относительный путь в cacert= отсчитывается от папки этого файла.</translation>
    </message>
    <message>
        <source>file</source>
        <translation>файл</translation>
    </message>
    <message>
        <source>A proxy to reach the portal through: http://, https://, socks5:// or socks5h://HOST:PORT; it overrides the settings file. A proxy that needs a password goes into the settings file alone, as proxy=http://USER:PASSWORD@HOST:PORT. Without it no proxy is used, whatever the environment names.</source>
        <translation>Прокси, через который идут запросы к порталу: http://, https://, socks5:// или socks5h://HOST:PORT; имеет приоритет над файлом настроек. Прокси с паролем указывают только в файле настроек: proxy=http://USER:PASSWORD@HOST:PORT. Без этого параметра прокси не используется, какие бы переменные окружения ни были заданы.</translation>
    </message>
    <message>
        <source>url</source>
        <translation>url</translation>
    </message>
    <message>
        <source>Print both quotes to stdout instead of opening the window, as the two lines &quot;USD: &lt;quote&gt;&quot; and &quot;EUR: &lt;quote&gt;&quot;, with any control character in a quote written as \xHH; on an error, print it to stderr and exit with code 1. Needs no display.</source>
        <translation>Не открывая окна, вывести оба курса в stdout двумя строками: «USD: &lt;курс&gt;» и «EUR: &lt;курс&gt;»; управляющие символы в курсе выводятся как \xHH. При ошибке вывести её в stderr и завершиться с кодом 1. Дисплей не нужен.</translation>
    </message>
    <message>
        <source>With --print: plain (the default, the two lines), line (one line a refresh, for bars that read lines), json (one object a refresh: usd, eur, host, fetched_at; on an error: error, host, at, and the last good quotes marked stale), waybar (text, tooltip, class ok, stale or error, for a waybar custom module) or i3blocks (full text, short text, colour; exit code 33 on an error). A page without its quote is an error.</source>
        <translation>Вместе с --print: plain (по умолчанию, две строки), line (строка на каждое обновление — для панелей, которые читают строки), json (объект на каждое обновление: usd, eur, host, fetched_at; при ошибке — error, host, at и последние полученные курсы с пометкой stale), waybar (text, tooltip, class ok, stale или error — для пользовательского модуля waybar) или i3blocks (полный текст, краткий текст, цвет; при ошибке код выхода 33). Страница без курса считается ошибкой.</translation>
    </message>
    <message>
        <source>format</source>
        <translation>формат</translation>
    </message>
    <message>
        <source>Ask the running watches of this user to refresh now, as a status bar&apos;s click does: exit code 0 once one took it, 1 when none runs. The watches of one portal, read the same way, share one fetch.</source>
        <translation>Попросить запущенные процессы --watch этого пользователя обновить курсы сейчас, как по щелчку на панели: код выхода 0, как только один из них принял просьбу, 1, если ни один не запущен. Процессы, которые одинаково читают один портал, загружают курсы один раз на всех.</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>секунды</translation>
    </message>
    <message>
        <source>unexpected argument &quot;%1&quot;</source>
        <translation>лишний аргумент «%1»</translation>
    </message>
    <message>
        <source>--%1 is given again; the last one counts</source>
        <translation>--%1 указан повторно; действует последний</translation>
    </message>
    <message>
        <source>--refresh goes alone</source>
        <translation>--refresh указывается без других параметров</translation>
    </message>
    <message>
        <source>--%1 goes with --print</source>
        <translation>--%1 указывается вместе с --print</translation>
    </message>
    <message>
        <source>%1= in %2</source>
        <translation>%1= в %2</translation>
    </message>
    <message>
        <source>%1 holds a proxy password and other users can read it: chmod 600 %1</source>
        <translation>в %1 записан пароль прокси, а файл могут прочитать другие пользователи: chmod 600 %1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no readable file of CA certificates (PEM) for %2</source>
        <translation>«%1» для %2 — не файл сертификатов ЦС (PEM) или он недоступен для чтения</translation>
    </message>
    <message>
        <source>The Qt platform plugin (xcb, wayland, offscreen, …).</source>
        <translation>Модуль платформы Qt (xcb, wayland, offscreen, …).</translation>
    </message>
    <message>
        <source>%1 takes no user name or password: the portal is read without them</source>
        <translation>%1 не принимает имя пользователя и пароль: портал читается без них</translation>
    </message>
    <message>
        <source>a private CA? --cacert FILE or cacert= in the settings file</source>
        <translation>частный ЦС? --cacert ФАЙЛ или cacert= в файле настроек</translation>
    </message>
    <message>
        <source>does the portal speak HTTPS on that port?</source>
        <translation>работает ли портал по HTTPS на этом порту?</translation>
    </message>
    <message>
        <source>With --print: keep running and refresh every &lt;seconds&gt; (%1 to %2), one record each, through errors, until SIGINT or SIGTERM (exit code 0). After failures it waits longer, up to ten intervals or 15 minutes, or as long as the portal asks (Retry-After on 429 or 503); SIGUSR1 or --refresh refreshes at once, but for inside those waits. The watches of this user that read one portal the same way share one fetch through a socket in $XDG_RUNTIME_DIR/quotes, and when the one that fetches ends, another goes on.</source>
        <translation>Вместе с --print: работать до SIGINT или SIGTERM (код выхода 0) и обновлять курсы каждые &lt;секунды&gt; (от %1 до %2), в том числе после ошибок; каждое обновление — одна запись. После сбоев ждать дольше — до десяти интервалов или 15&#xa0;минут — или столько, сколько просит портал (Retry-After при 429 или 503); SIGUSR1 или --refresh обновляют курсы сразу, но не во время таких ожиданий. Процессы --watch этого пользователя, которые одинаково читают один портал, загружают курсы один раз на всех и передают их друг другу через сокет в $XDG_RUNTIME_DIR/quotes; когда ведущий процесс завершается, его место занимает другой.</translation>
    </message>
    <message>
        <source>platformName[:options]</source>
        <translation>платформа[:параметры]</translation>
    </message>
    <message>
        <source>path</source>
        <translation>путь</translation>
    </message>
    <message>
        <source>theme</source>
        <translation>тема</translation>
    </message>
    <message>
        <source>plugin</source>
        <translation>модуль</translation>
    </message>
    <message>
        <source>geometry</source>
        <translation>геометрия</translation>
    </message>
    <message>
        <source>icon</source>
        <translation>значок</translation>
    </message>
    <message>
        <source>title</source>
        <translation>заголовок</translation>
    </message>
    <message>
        <source>session</source>
        <translation>сеанс</translation>
    </message>
    <message>
        <source>style</source>
        <translation>стиль</translation>
    </message>
    <message>
        <source>display</source>
        <translation>дисплей</translation>
    </message>
    <message>
        <source>name</source>
        <translation>имя</translation>
    </message>
    <message>
        <source>value</source>
        <translation>значение</translation>
    </message>
    <message>
        <source>%1 takes the portal without a path: %2, not &quot;%3&quot;</source>
        <translation>%1 принимает адрес портала без пути: %2, а не «%3»</translation>
    </message>
    <message>
        <source>quotes --help lists the options</source>
        <translation>список параметров выводит quotes --help</translation>
    </message>
    <message>
        <source>unknown option %1; %2</source>
        <translation>неизвестный параметр %1; %2</translation>
    </message>
    <message>
        <source>--watch-waits takes GRACE,ANSWER, whole milliseconds from 1 to %1 and from 1 to %2, not &quot;%3&quot;</source>
        <translation>--watch-waits принимает GRACE,ANSWER — целые числа миллисекунд от 1 до %1 и от 1 до %2, а не «%3»</translation>
    </message>
</context>
<context>
    <name>Confinement</name>
    <message>
        <source>the watch&apos;s folder</source>
        <translation>папка процессов --watch</translation>
    </message>
    <message>
        <source>cannot confine itself, going on without: %1</source>
        <translation>не удаётся ограничить права процесса, работа продолжается без ограничений: %1</translation>
    </message>
    <message>
        <source>the kernel offers neither Landlock nor seccomp: going on unconfined</source>
        <translation>ядро не поддерживает ни Landlock, ни seccomp: работа продолжается без ограничений</translation>
    </message>
</context>
<context>
    <name>ConsoleApplication</name>
    <message>
        <source>cannot watch for signals: socketpair: %1</source>
        <translation>не удаётся следить за сигналами: socketpair: %1</translation>
    </message>
    <message>
        <source>cannot watch for %1: %2</source>
        <translation>не удаётся следить за сигналом %1: %2</translation>
    </message>
</context>
<context>
    <name>CurlFailure</name>
    <message>
        <source>the portal&apos;s name cannot be resolved</source>
        <translation>не удаётся найти адрес портала по имени</translation>
    </message>
    <message>
        <source>the portal cannot be reached</source>
        <translation>не удаётся соединиться с порталом</translation>
    </message>
    <message>
        <source>the portal did not answer in time</source>
        <translation>портал не ответил вовремя</translation>
    </message>
    <message>
        <source>the portal&apos;s certificate could not be verified</source>
        <translation>не удалось проверить сертификат портала</translation>
    </message>
    <message>
        <source>no secure (TLS) connection could be made</source>
        <translation>не удалось установить защищённое соединение (TLS)</translation>
    </message>
    <message>
        <source>the CA certificates could not be read</source>
        <translation>не удаётся прочитать сертификаты ЦС</translation>
    </message>
    <message>
        <source>the connection to the portal broke</source>
        <translation>соединение с порталом прервалось</translation>
    </message>
    <message>
        <source>the portal closed the connection without an answer</source>
        <translation>портал закрыл соединение, ничего не ответив</translation>
    </message>
    <message>
        <source>the download failed</source>
        <translation>загрузка не удалась</translation>
    </message>
    <message>
        <source>it was issued for another name</source>
        <translation>он выдан на другое имя</translation>
    </message>
    <message>
        <source>it has expired</source>
        <translation>срок его действия истёк</translation>
    </message>
    <message>
        <source>it is not valid yet</source>
        <translation>срок его действия ещё не начался</translation>
    </message>
    <message>
        <source>it is self-signed</source>
        <translation>он самоподписанный</translation>
    </message>
    <message>
        <source>its chain ends in a self-signed CA that is not trusted</source>
        <translation>его цепочка ведёт к самоподписанному ЦС, которому нет доверия</translation>
    </message>
    <message>
        <source>its issuer is unknown</source>
        <translation>его издатель неизвестен</translation>
    </message>
    <message>
        <source>it has been revoked</source>
        <translation>он отозван</translation>
    </message>
    <message>
        <source>the portal&apos;s name %1 cannot be resolved</source>
        <translation>не удаётся найти адрес портала %1 по имени</translation>
    </message>
    <message>
        <source>cannot connect to the portal %1 port %2: %3</source>
        <translation>не удаётся соединиться с порталом %1 (порт %2): %3</translation>
    </message>
    <message>
        <source>the connection to the portal %1 port %2 broke: %3</source>
        <translation>соединение с порталом %1 (порт %2) прервалось: %3</translation>
    </message>
    <message>
        <source>the portal %1 port %2 closed the connection without an answer</source>
        <translation>портал %1 (порт %2) закрыл соединение, ничего не ответив</translation>
    </message>
    <message>
        <source>the portal %1 port %2 did not answer in full within %3 s</source>
        <translation>портал %1 (порт %2) не прислал ответ целиком за %3&#xa0;с</translation>
    </message>
    <message>
        <source>the portal %1 port %2 did not take the connection within %3 s</source>
        <translation>портал %1 (порт %2) не принял соединение за %3&#xa0;с</translation>
    </message>
    <message>
        <source>the certificate of the portal %1 port %2 cannot be trusted: %3</source>
        <translation>сертификату портала %1 (порт %2) нельзя доверять: %3</translation>
    </message>
    <message>
        <source>no CA in %1 vouches for it</source>
        <translation>ни один ЦС из файла %1 его не заверяет</translation>
    </message>
    <message>
        <source>the proxy %1 did not answer in full within %2 s</source>
        <translation>прокси %1 не прислал ответ целиком за %2&#xa0;с</translation>
    </message>
    <message>
        <source>the proxy %1 did not take the connection within %2 s</source>
        <translation>прокси %1 не принял соединение за %2&#xa0;с</translation>
    </message>
    <message>
        <source>the connection to the proxy %1 broke: %2</source>
        <translation>соединение с прокси %1 прервалось: %2</translation>
    </message>
    <message>
        <source>the proxy %1 closed the connection without an answer</source>
        <translation>прокси %1 закрыл соединение, ничего не ответив</translation>
    </message>
    <message>
        <source>the portal %1 port %2 answered what is not HTTP</source>
        <translation>портал %1 (порт %2) ответил не по протоколу HTTP</translation>
    </message>
    <message>
        <source>the portal %1 port %2 answered the secure (TLS) handshake with what is not TLS</source>
        <translation>портал %1 (порт %2) ответил на рукопожатие TLS не по протоколу TLS</translation>
    </message>
    <message>
        <source>the portal %1 port %2 closed the connection during the secure (TLS) handshake</source>
        <translation>портал %1 (порт %2) закрыл соединение во время рукопожатия TLS</translation>
    </message>
    <message>
        <source>%1; check the user name and password of proxy= in the settings file</source>
        <translation>%1; проверьте имя пользователя и пароль в строке proxy= файла настроек</translation>
    </message>
    <message>
        <source>%1; its user name and password go in proxy= in the settings file</source>
        <translation>%1; имя пользователя и пароль для прокси указывают в строке proxy= файла настроек</translation>
    </message>
</context>
<context>
    <name>ErrorReport</name>
    <message>
        <source>an unknown error occurred</source>
        <translation>произошла неизвестная ошибка</translation>
    </message>
</context>
<context>
    <name>FetcherLink</name>
    <message>
        <source>killed by %1</source>
        <translation>завершён сигналом %1</translation>
    </message>
    <message>
        <source>with exit status %1</source>
        <translation>завершён с кодом %1</translation>
    </message>
    <message>
        <source>cannot start the window&apos;s fetcher: %1; restart quotes to fetch the quotes</source>
        <translation>не удаётся запустить загрузчик окна: %1; чтобы получить курсы, перезапустите quotes</translation>
    </message>
    <message>
        <source>the window&apos;s fetcher takes no request; restart quotes to fetch the quotes</source>
        <translation>загрузчик окна не принимает запросы; чтобы получить курсы, перезапустите quotes</translation>
    </message>
    <message>
        <source>the fetch process ended, %1; the next click starts another</source>
        <translation>процесс загрузки %1; следующее нажатие запустит новый</translation>
    </message>
    <message>
        <source>the fetch process sent what no fetch process sends, and was ended; the next click starts another</source>
        <translation>процесс загрузки прислал недопустимые данные и был остановлен; следующее нажатие запустит новый</translation>
    </message>
    <message>
        <source>the window&apos;s fetcher has ended; the window starts no program, so restart quotes to fetch the quotes</source>
        <translation>загрузчик окна завершился; окно не запускает программ, поэтому, чтобы получить курсы, перезапустите quotes</translation>
    </message>
    <message>
        <source>the window&apos;s fetcher ended, %1; the window starts no program, so restart quotes to fetch the quotes</source>
        <translation>загрузчик окна %1; окно не запускает программ, поэтому, чтобы получить курсы, перезапустите quotes</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>cannot open the window: %1</source>
        <translation>не удаётся открыть окно: %1</translation>
    </message>
    <message>
        <source>there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); --print needs none</source>
        <translation>нет дисплея, на котором можно открыть окно (не заданы ни DISPLAY, ни WAYLAND_DISPLAY); для --print дисплей не нужен</translation>
    </message>
    <message>
        <source>cannot write to stdout: it is closed</source>
        <translation>не удаётся вывести в stdout: он закрыт</translation>
    </message>
    <message>
        <source>cannot write to stdout: %1</source>
        <translation>не удаётся вывести в stdout: %1</translation>
    </message>
</context>
<context>
    <name>Modules</name>
    <message>
        <source>%1; reinstalling the quotes package restores it</source>
        <translation>%1; переустановите пакет quotes</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 — не обычный файл</translation>
    </message>
    <message>
        <source>%1 is not a module of quotes</source>
        <translation>%1 — не модуль quotes</translation>
    </message>
    <message>
        <source>%1 is of another build of quotes than the running program; restart the program</source>
        <translation>%1 — из другой сборки quotes, чем запущенная программа; перезапустите программу</translation>
    </message>
    <message>
        <source>cannot tell which folder the program runs from: the kernel names no file for it (%1)</source>
        <translation>не удаётся определить, из какой папки запущена программа: ядро не сообщает путь к её файлу (%1)</translation>
    </message>
    <message numerus="yes">
        <source>the program may have only %n files open at once (ulimit -n), and needs %1; raise that limit</source>
        <translation>
            <numerusform>программа может держать открытыми одновременно лишь %n файл (ulimit -n), а ей нужно %1; увеличьте этот предел</numerusform>
            <numerusform>программа может держать открытыми одновременно лишь %n файла (ulimit -n), а ей нужно %1; увеличьте этот предел</numerusform>
            <numerusform>программа может держать открытыми одновременно лишь %n файлов (ulimit -n), а ей нужно %1; увеличьте этот предел</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: the system has as many files open as it allows (fs.file-max); close some programs, or raise that limit</source>
        <translation>%1: в системе открыто столько файлов, сколько она допускает (fs.file-max); закройте часть программ или увеличьте этот предел</translation>
    </message>
    <message>
        <source>it is cut short (%L1 bytes of the %L2 its headers describe)</source>
        <translation>файл обрезан (%L1&#xa0;байт из %L2, указанных в его заголовках)</translation>
    </message>
    <message>
        <source>its headers contradict themselves</source>
        <translation>его заголовки противоречат друг другу</translation>
    </message>
    <message>
        <source>cannot tell which folder the program runs from: the dynamic loader %1 started it; start the program by its own path</source>
        <translation>не удаётся определить, из какой папки запущена программа: её запустил динамический загрузчик %1; запустите программу по её собственному пути</translation>
    </message>
    <message>
        <source>%1 is damaged: %2</source>
        <translation>%1 повреждён: %2</translation>
    </message>
    <message>
        <source>cannot tell which folder the program runs from: /proc/self/exe cannot be read (%1); the program needs /proc to find its files</source>
        <translation>не удаётся определить, из какой папки запущена программа: не читается /proc/self/exe (%1); чтобы найти свои файлы, программе нужен /proc</translation>
    </message>
</context>
<context>
    <name>PageText</name>
    <message>
        <source>the quote is larger than %1 once decoded</source>
        <translation>курс после декодирования больше %1</translation>
    </message>
    <message>
        <source>the page is larger than %1 once decoded</source>
        <translation>страница после декодирования больше %1</translation>
    </message>
</context>
<context>
    <name>PrintQuotes</name>
    <message>
        <source>standard output is closed</source>
        <translation>стандартный вывод закрыт</translation>
    </message>
    <message>
        <source>the euro page: %1</source>
        <translation>страница евро: %1</translation>
    </message>
    <message>
        <source>the dollar page: %1</source>
        <translation>страница доллара: %1</translation>
    </message>
    <message>
        <source>%1 It points to %2; use --host %3</source>
        <translation>%1 Ответ перенаправляет на %2; укажите --host %3</translation>
    </message>
    <message>
        <source>%1 It points to %2</source>
        <translation>%1 Ответ перенаправляет на %2</translation>
    </message>
    <message>
        <source>cannot write the quotes: %1</source>
        <translation>не удаётся вывести курсы: %1</translation>
    </message>
</context>
<context>
    <name>Quotes</name>
    <message>
        <source>the dollar page has no quote: the start marker is missing</source>
        <translation>на странице доллара нет курса: не найден начальный маркер</translation>
    </message>
    <message>
        <source>the dollar page has no quote: the end marker is missing</source>
        <translation>на странице доллара нет курса: не найден конечный маркер</translation>
    </message>
    <message>
        <source>the euro page has no quote: the start marker is missing</source>
        <translation>на странице евро нет курса: не найден начальный маркер</translation>
    </message>
    <message>
        <source>the euro page has no quote: the end marker is missing</source>
        <translation>на странице евро нет курса: не найден конечный маркер</translation>
    </message>
    <message>
        <source>memory ran out while reading the quotes</source>
        <translation>при чтении курсов закончилась память</translation>
    </message>
    <message>
        <source>an unknown error occurred</source>
        <translation>произошла неизвестная ошибка</translation>
    </message>
</context>
<context>
    <name>Records</name>
    <message>
        <source>%1 (stale, %2)</source>
        <translation>%1 (устарели, %2)</translation>
    </message>
    <message>
        <source>%1 (stale)</source>
        <translation>%1 (устарели)</translation>
    </message>
    <message>
        <source>&lt; 1 min</source>
        <translation>&lt;&#xa0;1&#xa0;мин</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1&#xa0;мин</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1&#xa0;ч %2&#xa0;мин</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1&#xa0;ч</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1&#xa0;день</translation>
    </message>
    <message numerus="yes">
        <source>%n days</source>
        <translation>
            <numerusform>%n&#xa0;день</numerusform>
            <numerusform>%n&#xa0;дня</numerusform>
            <numerusform>%n&#xa0;дней</numerusform>
        </translation>
    </message>
    <message>
        <source>just now</source>
        <translation>только что</translation>
    </message>
    <message>
        <source>%1 ago</source>
        <translation>%1 назад</translation>
    </message>
    <message>
        <source>Last quotes fetched %1 (%2)</source>
        <translation>Последние курсы получены %1 (%2)</translation>
    </message>
    <message>
        <source>Quotes ?</source>
        <translation>Курсы ?</translation>
    </message>
    <message>
        <source>%1
Fetched %2</source>
        <translation>%1
Получены %2</translation>
    </message>
    <message>
        <source>USD ?  EUR ?</source>
        <translation>USD ?  EUR ?</translation>
    </message>
    <message>
        <source>%1
%2 %3</source>
        <translation>%1
%2 %3</translation>
    </message>
    <message>
        <source>at %1</source>
        <translation>в %1</translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation>%1 в %2</translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>cannot use the settings file %1: %2</source>
        <translation>не удаётся использовать файл настроек %1: %2</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>это не обычный файл</translation>
    </message>
    <message numerus="yes">
        <source>%1… (%n characters)</source>
        <translation>
            <numerusform>%1… (%n&#xa0;символ)</numerusform>
            <numerusform>%1… (%n&#xa0;символа)</numerusform>
            <numerusform>%1… (%n&#xa0;символов)</numerusform>
        </translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no key=value line; it is ignored</source>
        <translation>«%1» — не строка вида ключ=значение; она пропущена</translation>
    </message>
    <message>
        <source>the key &quot;%1&quot; is unknown and ignored (the program reads host=, cacert= and proxy=)</source>
        <translation>ключ «%1» неизвестен и пропущен (программа читает host=, cacert= и proxy=)</translation>
    </message>
    <message>
        <source>the key &quot;%1&quot; under [%2] is unknown and ignored (the program reads host=, cacert= and proxy=)</source>
        <translation>ключ «%1» в разделе [%2] неизвестен и пропущен (программа читает host=, cacert= и proxy=)</translation>
    </message>
    <message>
        <source>%1= is given again; the last one counts</source>
        <translation>%1= указан повторно; действует последний</translation>
    </message>
    <message>
        <source>it is larger than %1</source>
        <translation>его размер превышает %1</translation>
    </message>
</context>
<context>
    <name>SharedWatch</name>
    <message>
        <source>%1 is not a folder of yours alone (mode 0700)</source>
        <translation>%1 — не папка, доступная только вам (режим 0700)</translation>
    </message>
    <message>
        <source>XDG_RUNTIME_DIR is not set (outside a desktop session)</source>
        <translation>XDG_RUNTIME_DIR не задан (вне сеанса рабочего стола)</translation>
    </message>
    <message>
        <source>this watch fetches on its own, shared with no other: %1</source>
        <translation>этот процесс загружает курсы отдельно от других: %1</translation>
    </message>
    <message>
        <source>%1 is not the watch&apos;s own lock</source>
        <translation>%1 — не файл блокировки процессов --watch</translation>
    </message>
    <message>
        <source>no fetcher answers at %1</source>
        <translation>по адресу %1 не отвечает ведущий процесс</translation>
    </message>
    <message>
        <source>%1 is another user&apos;s</source>
        <translation>%1 принадлежит другому пользователю</translation>
    </message>
    <message>
        <source>what answers at %1 sends no records</source>
        <translation>то, что отвечает по адресу %1, не присылает записей</translation>
    </message>
    <message>
        <source>the quotes are too long to share with the other watches</source>
        <translation>курсы слишком длинные, чтобы передать их другим процессам --watch</translation>
    </message>
    <message>
        <source>no watch to refresh: %1</source>
        <translation>нет процесса --watch, который можно попросить обновить курсы: %1</translation>
    </message>
    <message>
        <source>no watch of yours is running to refresh (quotes --print --watch SECONDS starts one)</source>
        <translation>у вас не запущено ни одного процесса --watch, который мог бы обновить курсы (запустить его: quotes --print --watch СЕКУНДЫ)</translation>
    </message>
    <message>
        <source>cannot serve the other watches at %1: %2</source>
        <translation>не удаётся обслуживать другие процессы --watch по адресу %1: %2</translation>
    </message>
    <message>
        <source>the fetcher at %1 serves as many watches as it can (%2)</source>
        <translation>ведущий процесс по адресу %1 уже обслуживает предельное число процессов (%2)</translation>
    </message>
    <message numerus="yes">
        <source>a watch of yours did not answer within %n seconds (is it stopped?)</source>
        <translation>
            <numerusform>ваш процесс --watch не ответил за %n&#xa0;секунду (он остановлен?)</numerusform>
            <numerusform>ваш процесс --watch не ответил за %n&#xa0;секунды (он остановлен?)</numerusform>
            <numerusform>ваш процесс --watch не ответил за %n&#xa0;секунд (он остановлен?)</numerusform>
        </translation>
    </message>
    <message>
        <source>the fetcher at %1 does not answer; this watch fetches on its own until it does</source>
        <translation>ведущий процесс по адресу %1 не отвечает; пока он молчит, этот процесс загружает курсы сам</translation>
    </message>
    <message>
        <source>the watch holds off a failing portal and refreshes %1</source>
        <translation>портал отвечает с ошибками, и процесс --watch пока к нему не обращается: курсы обновятся %1</translation>
    </message>
    <message>
        <source>cannot lock %1: %2</source>
        <translation>не удаётся заблокировать %1: %2</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source>%1 MiB</source>
        <translation>%1&#xa0;МиБ</translation>
    </message>
    <message>
        <source>%1 KiB</source>
        <translation>%1&#xa0;КиБ</translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n&#xa0;байт</numerusform>
            <numerusform>%n&#xa0;байта</numerusform>
            <numerusform>%n&#xa0;байт</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>WatchClock</name>
    <message>
        <source>the watch&apos;s waits do not count the time the machine sleeps: %1</source>
        <translation>паузы процесса --watch не учитывают время сна компьютера: %1</translation>
    </message>
</context>
<context>
    <name>WindowFetcher</name>
    <message>
        <source>cannot start a fetch process: %1</source>
        <translation>не удаётся запустить процесс загрузки: %1</translation>
    </message>
</context>
</TS>
