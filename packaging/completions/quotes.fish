# fish completion for quotes(1)
complete -c quotes -f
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
