# fish completion for quotes(1)
# The descriptions in the user's language, chosen as the program chooses its own: the first of
# LC_ALL, LC_MESSAGES and LANG that is set (C or POSIX keeps English), then LANGUAGE before it.
function __quotes_speaks_russian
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

complete -c quotes -f
if __quotes_speaks_russian
    complete -c quotes -l host -x -a '(__fish_print_hostnames)' -d 'Портал котировок, HOST[:PORT]'
    complete -c quotes -l cacert -r -F -d 'Сертификаты ЦС для проверки портала HTTPS'
    complete -c quotes -l proxy -x -d 'Прокси для связи с порталом (http://, https://, socks5://)'
    complete -c quotes -l print -d 'Вывести курсы вместо того, чтобы открыть окно'
    complete -c quotes -l format -x -a 'plain line json waybar i3blocks' -d 'Что выводит --print'
    complete -c quotes -l watch -x -d 'Обновлять курсы каждые столько-то секунд (с --print)'
    complete -c quotes -l refresh -d 'Попросить процессы --watch обновить курсы сейчас'
    complete -c quotes -s h -l help -d 'Показать параметры'
    complete -c quotes -l help-all -d 'Показать параметры вместе с параметрами Qt'
    complete -c quotes -s v -l version -d 'Показать версию'
else
    complete -c quotes -l host -x -a '(__fish_print_hostnames)' -d 'The quotes portal to read, HOST[:PORT]'
    complete -c quotes -l cacert -r -F -d 'CA certificates to verify an HTTPS portal against'
    complete -c quotes -l proxy -x -d 'A proxy to reach the portal through (http://, https://, socks5://)'
    complete -c quotes -l print -d 'Print the quotes instead of opening the window'
    complete -c quotes -l format -x -a 'plain line json waybar i3blocks' -d 'What --print writes'
    complete -c quotes -l watch -x -d 'Refresh every so many seconds (with --print)'
    complete -c quotes -l refresh -d 'Ask the running watches to refresh now'
    complete -c quotes -s h -l help -d 'Show the options'
    complete -c quotes -l help-all -d 'Show the options with those of Qt'
    complete -c quotes -s v -l version -d 'Show the version'
end
