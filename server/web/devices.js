// The account's device tokens: made here (shown once), listed, and revoked per device.
async function loadTokens() {
  const rows = $("tokens");
  rows.textContent = "";
  for (const token of await api("/api/tokens")) {
    const row = rows.insertRow();
    row.insertCell().textContent = token.device;
    row.insertCell().textContent = new Date(token.created).toLocaleString();
    row.insertCell().textContent = token.revoked ? "revoked" : "valid";
    const cell = row.insertCell();
    if (!token.revoked) {
      const button = document.createElement("button");
      button.textContent = "Revoke";
      button.addEventListener("click", () => revoke(token.device));
      cell.append(button);
    }
  }
}

async function revoke(device) {
  try {
    await api("/api/tokens/revoke", { method: "POST", body: JSON.stringify({ device }) });
    await loadTokens();
  } catch (error) { showStatus(error.message); }
}

$("add-token").addEventListener("submit", async (event) => {
  event.preventDefault();
  try {
    const made = await api("/api/tokens", { method: "POST", body: JSON.stringify({ device: $("device").value }) });
    $("new-device").textContent = made.device;
    $("token-text").textContent = made.token;
    $("new-token").hidden = false;
    $("device").value = "";
    await loadTokens();
  } catch (error) { showStatus(error.message); }
});

loadTokens().catch((error) => showStatus(error.message));
