# fish completion for quotes-demo-portal(1)
complete -c quotes-demo-portal -f
complete -c quotes-demo-portal -l port -x -d 'The port to listen on (default: a free one)'
complete -c quotes-demo-portal -l head-timeout -x -d 'Seconds a client has to send a request head'
complete -c quotes-demo-portal -l idle-timeout -x -d 'Seconds a connection may stay idle between requests'
complete -c quotes-demo-portal -l tls-cert -r -F -d 'Serve HTTPS with this PEM certificate'
complete -c quotes-demo-portal -l tls-key -r -F -d 'The PEM private key of --tls-cert'
complete -c quotes-demo-portal -s h -l help -d 'Show the options'
complete -c quotes-demo-portal -l help-all -d 'Show the options with those of Qt'
