// Placeholder until the interface exists: asks the core for the application information through
// the host's bridge and shows it.
const status = document.getElementById('status');
const list = document.getElementById('app-info');

function show(info) {
  for (const [name, value] of Object.entries(info)) {
    const term = document.createElement('dt');
    term.textContent = name;
    const detail = document.createElement('dd');
    detail.textContent = String(value);
    detail.dataset.field = name;
    list.append(term, detail);
  }
}

async function start() {
  const host = window.__PELLMORA__;
  if (!host) {
    status.textContent = 'Not running inside the host.';
    document.body.dataset.state = 'no-host';
    return;
  }
  try {
    const info = await host.invoke('get_app_info', {});
    show(info);
    status.textContent = `${info.name} ${info.version}`;
    document.body.dataset.state = 'ready';
  } catch (error) {
    status.textContent = `get_app_info failed: ${error && error.message ? error.message : error}`;
    document.body.dataset.state = 'failed';
  }
}

start();
