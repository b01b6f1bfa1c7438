#!/bin/sh
# A private Postfix instance as a real SMTP peer for the tests, in a folder of its own:
#   postfix_peer.sh start DIR PORT    listens on 127.0.0.1:PORT
#   postfix_peer.sh stop DIR
# It takes mail for any address @example.org into DIR/mail/maildir (one Maildir for all),
# and refuses RCPT TO:<refused@example.org> with "554 5.1.1 ... No such user". Its log is
# DIR/maillog. Postfix's master runs as root: the tests that use it skip without root.
set -eu
action=$1
dir=$2
case $action in
start)
  port=$3
  mkdir -p "$dir/etc" "$dir/queue" "$dir/data" "$dir/mail"
  chmod 755 "$dir"
  postfix_uid=$(id -u postfix)
  postfix_gid=$(id -g postfix)
  chown postfix "$dir/data"
  chown postfix:postfix "$dir/mail"
  cat >"$dir/etc/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
maillog_file = $dir/maillog
maillog_file_prefixes = $dir
myhostname = peer.test
mydomain = peer.test
myorigin = peer.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
smtpd_recipient_restrictions = check_recipient_access inline:{ {refused@example.org = REJECT 5.1.1 No such user} }, permit
virtual_mailbox_domains = example.org
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = static:maildir/
virtual_uid_maps = static:$postfix_uid
virtual_gid_maps = static:$postfix_gid
smtputf8_enable = no
biff = no
CONF
  # The system's services, with smtpd on the test's port instead of port 25.
  sed "s/^smtp      inet .*/127.0.0.1:$port inet n - n - - smtpd/" /etc/postfix/master.cf \
    >"$dir/etc/master.cf"
  exec /usr/sbin/postfix -c "$dir/etc" start
  ;;
stop)
  exec /usr/sbin/postfix -c "$dir/etc" abort
  ;;
esac
