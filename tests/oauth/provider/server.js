// The authorization server the OAuth tests sign in against: oidc-provider on 127.0.0.1 with PKCE, refresh
// tokens, token introspection and (unless told otherwise) the device grant. Its interactions are pages a
// user works through: a sign-in form (any account name, the password below) and a consent page with
// "Allow" and "Deny", so a test plays the browser by filling in and submitting them.
//
// Usage: node server.js [--no-device-flow] [--access-token-ttl=SECONDS] [--client-secret=SECRET]
//   prints "listening <issuer>" once it serves; stops when its standard input ends.
// Clients: "portwend-test" (public, PKCE), "portwend-test-confidential" (the same, and it must send its
// secret, client_secret_post) and "portwend-test-browser-only" (public, not allowed the device grant).
// PROVIDER_INTROSPECTOR=<id>:<secret> adds a confidential client (a mail server) that may introspect any
// token. Lines on standard input: "pause" stops answering (the port refuses connections, what was granted
// is kept), "resume" serves again on the same port; each is acknowledged with "paused" / "resumed".
import http from 'node:http';
import Provider from 'oidc-provider';

const PASSWORD = 'test-password';
const CLIENT_ID = 'portwend-test';
const CONFIDENTIAL_CLIENT_ID = 'portwend-test-confidential';
const BROWSER_ONLY_CLIENT_ID = 'portwend-test-browser-only';

const option = (name, fallback) => {
  const given = process.argv.find((argument) => argument.startsWith(`--${name}=`));
  return given ? given.slice(name.length + 3) : fallback;
};
const deviceFlow = !process.argv.includes('--no-device-flow');
const accessTokenTtl = Number(option('access-token-ttl', process.env.ACCESS_TOKEN_TTL || '3600'));
const clientSecret = option('client-secret', process.env.CLIENT_SECRET || 'confidential-test-secret');

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const grantTypes = ['authorization_code', 'refresh_token'];
if (deviceFlow) grantTypes.push('urn:ietf:params:oauth:grant-type:device_code');
const client = {
  application_type: 'native',
  redirect_uris: ['http://127.0.0.1/callback'],
  grant_types: grantTypes,
  response_types: ['code'],
};

const introspectors = [];
if (process.env.PROVIDER_INTROSPECTOR) {
  const [id, secret] = process.env.PROVIDER_INTROSPECTOR.split(':');
  introspectors.push({ client_id: id, client_secret: secret, token_endpoint_auth_method: 'client_secret_basic',
    grant_types: [], response_types: [], redirect_uris: [] });
}

const provider = new Provider(issuer, {
  clients: [
    ...introspectors,
    { ...client, client_id: CLIENT_ID, token_endpoint_auth_method: 'none' },
    { ...client, client_id: CONFIDENTIAL_CLIENT_ID, client_secret: clientSecret,
      token_endpoint_auth_method: 'client_secret_post' },
    { ...client, client_id: BROWSER_ONLY_CLIENT_ID, token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'] },
  ],
  features: {
    devInteractions: { enabled: false },
    deviceFlow: { enabled: deviceFlow },
    introspection: { enabled: true },
    revocation: { enabled: true },
  },
  pkce: { required: () => true },
  issueRefreshToken: async (ctx, forClient) => forClient.grantTypeAllowed('refresh_token'),
  findAccount: async (ctx, id) => ({ accountId: id, claims: async () => ({ sub: id, email: id }) }),
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  ttl: { AccessToken: accessTokenTtl, DeviceCode: 600, RefreshToken: 86400 },
});

// Why a request was refused, for the test's log (descriptions name no token).
for (const event of ['grant.error', 'authorization.error', 'server_error']) {
  provider.on(event, (ctx, error) => console.error(`${event}: ${error.error_description || error.message} ${error.error_detail || ""}`));
}

const escape = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(res, title, body) {
  res.statusCode = 200;
  res.setHeader('Content-Type', 'text/html; charset=utf-8');
  res.setHeader('Cache-Control', 'no-store');
  res.end(`<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${title}</title></head>\n<body><h1>${title}</h1>\n${body}\n</body></html>\n`);
}

function loginPage(res, uid, hint, failed) {
  page(res, 'Sign in', `${failed ? '<p class="error">Wrong account name or password.</p>\n' : ''}`
    + `<form method="post" action="/interaction/${uid}/login">\n`
    + `<input type="email" name="login" value="${escape(hint || '')}"/>\n`
    + '<input type="password" name="password" value=""/>\n'
    + '<button type="submit">Sign in</button>\n</form>');
}

function consentPage(res, uid, clientId, scope) {
  page(res, 'Allow access', `<p>${escape(clientId)} asks for: ${escape(scope)}</p>\n`
    + `<form method="post" action="/interaction/${uid}/confirm"><button type="submit">Allow</button></form>\n`
    + `<form method="post" action="/interaction/${uid}/abort"><button type="submit">Deny</button></form>`);
}

async function formOf(req) {
  let body = '';
  for await (const chunk of req) {
    body += chunk;
    if (body.length > 65536) throw new Error('form too long');
  }
  return new URLSearchParams(body);
}

async function show(req, res, uid) {
  const details = await provider.interactionDetails(req, res);
  if (details.prompt.name === 'login')
    return loginPage(res, uid, details.params.login_hint, false);
  consentPage(res, uid, details.params.client_id, details.params.scope || 'openid');
}

async function login(req, res, uid) {
  await provider.interactionDetails(req, res); // an unknown or expired interaction ends here
  const form = await formOf(req);
  const account = (form.get('login') || '').trim();
  if (!account || form.get('password') !== PASSWORD)
    return loginPage(res, uid, account, true);
  await provider.interactionFinished(req, res, { login: { accountId: account } }, { mergeWithLastSubmission: false });
}

async function confirm(req, res) {
  const details = await provider.interactionDetails(req, res);
  const { prompt, params, session } = details;
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
  if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
  if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(prompt.details.missingResourceScopes || {}))
    grant.addResourceScope(indicator, scopes.join(' '));
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

async function abort(req, res) {
  await provider.interactionFinished(req, res,
    { error: 'access_denied', error_description: 'the user denied access' }, { mergeWithLastSubmission: false });
}

async function interaction(req, res) {
  const [, , uid, action] = new URL(req.url, issuer).pathname.split('/');
  if (req.method === 'GET' && !action) return show(req, res, uid);
  if (req.method === 'POST' && action === 'login') return login(req, res, uid);
  if (req.method === 'POST' && action === 'confirm') return confirm(req, res);
  if (req.method === 'POST' && action === 'abort') return abort(req, res);
  res.statusCode = 404;
  res.end();
}

const callback = provider.callback();
server.on('request', (req, res) => {
  if (req.url.startsWith('/interaction/')) {
    interaction(req, res).catch((error) => { res.statusCode = 500; res.end(String(error)); });
    return;
  }
  callback(req, res);
});

console.log(`listening ${issuer}`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));

const port = server.address().port;
let input = '';
process.stdin.on('data', (chunk) => {
  input += chunk;
  for (let end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
    const command = input.slice(0, end).trim();
    input = input.slice(end + 1);
    if (command === 'pause') {
      server.close();
      server.closeAllConnections();
      console.log('paused');
    } else if (command === 'resume') {
      server.listen(port, '127.0.0.1', () => console.log('resumed'));
    }
  }
});
