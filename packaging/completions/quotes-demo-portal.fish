# fish completion for quotes-demo-portal(1)
# The descriptions in the user's language, chosen as the program chooses its own: the first of
# LC_ALL, LC_MESSAGES and LANG that is set (C or POSIX keeps English), then LANGUAGE before it.
function __quotes_demo_portal_speaks_russian
    for locale in $LC_ALL $LC_MESSAGES $LANG
        test -n "$locale"; or continue
        string match -qr '^(C|POSIX)([.@]|$)' -- $locale; and return 1
        for language in (string split : -- "$LANGUAGE") $locale
            string match -qr '^ru' -- $language; and return 0
            string match -qr '^en' -- $language; and return 1
        end
        return 1
    end
    return 1
end

complete -c quotes-demo-portal -f
if __quotes_demo_portal_speaks_russian
    complete -c quotes-demo-portal -l port -x -d 'Порт, который слушать (по умолчанию свободный)'
    complete -c quotes-demo-portal -l head-timeout -x -d 'Сколько секунд у клиента на заголовок запроса'
    complete -c quotes-demo-portal -l idle-timeout -x -d 'Сколько секунд соединение может простаивать между запросами'
    complete -c quotes-demo-portal -l tls-cert -r -F -d 'Отвечать по HTTPS с этим сертификатом PEM'
    complete -c quotes-demo-portal -l tls-key -r -F -d 'Закрытый ключ PEM для --tls-cert'
    complete -c quotes-demo-portal -s h -l help -d 'Показать параметры'
    complete -c quotes-demo-portal -l help-all -d 'Показать параметры вместе с параметрами Qt'
else
    complete -c quotes-demo-portal -l port -x -d 'The port to listen on (default: a free one)'
    complete -c quotes-demo-portal -l head-timeout -x -d 'Seconds a client has to send a request head'
    complete -c quotes-demo-portal -l idle-timeout -x -d 'Seconds a connection may stay idle between requests'
    complete -c quotes-demo-portal -l tls-cert -r -F -d 'Serve HTTPS with this PEM certificate'
    complete -c quotes-demo-portal -l tls-key -r -F -d 'The PEM private key of --tls-cert'
    complete -c quotes-demo-portal -s h -l help -d 'Show the options'
    complete -c quotes-demo-portal -l help-all -d 'Show the options with those of Qt'
end
