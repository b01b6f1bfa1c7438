// The comparison client of bench/delayed_link.sh: nodemailer's pooled SMTP transport sends
// one message to each of COUNT recipients through PORT on 127.0.0.1, and prints
// "<messages per second> <seconds>".
//
//   node send.js PORT COUNT [CONNECTIONS=5]
const nodemailer = require('nodemailer');

const [port, count, connections] = [Number(process.argv[2]), Number(process.argv[3]),
                                    Number(process.argv[4] || 5)];
const transport = nodemailer.createTransport({
    host: '127.0.0.1', port, secure: false, ignoreTLS: true,
    pool: true, maxConnections: connections,
});

function body(name) {
    const lines = ['<html><body>', `<p>Dear ${name},</p>`];
    for (let i = 0; i < 20; ++i)
        lines.push(`<p>Line ${i} of this month's letter, written for ${name} and nobody else.</p>`);
    lines.push('</body></html>');
    return lines.join('\r\n');
}

(async () => {
    const start = process.hrtime.bigint();
    const sends = [];
    for (let i = 1; i <= count; ++i) {
        const n = String(i).padStart(6, '0');
        const name = `Reader ${n}`;
        sends.push(transport.sendMail({
            from: '"Pelicast Bench" <bench@example.org>',
            to: `"${name}" <r${n}@example.org>`,
            subject: `News for ${name}`,
            html: body(name),
        }));
    }
    const results = await Promise.allSettled(sends);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    transport.close();
    const failed = results.filter(r => r.status !== 'fulfilled').length;
    if (failed) {
        console.error(`${failed} of ${count} failed: ${results.find(r => r.status !== 'fulfilled').reason}`);
        process.exit(1);
    }
    console.log(`${(count / seconds).toFixed(2)} ${seconds.toFixed(3)}`);
})();
