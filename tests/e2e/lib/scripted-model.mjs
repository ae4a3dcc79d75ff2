// A model for the agent CLI on 127.0.0.1: it answers the Responses API with streamed events
// and plays a script. Each step sees the request the agent sent (its tools, the results of
// the calls made so far) and answers with tool calls or with a closing message.
import { createServer } from "node:http";

// The tool `name` of the tool server `server` among those the request offers, directly
// ("mcp__server__name") or inside the server's namespace. {name, namespace} or null.
export function offeredTool(request, name, server = "kestrovan") {
  const prefix = `mcp__${server}`;
  for (const tool of request.tools ?? []) {
    if (tool.type === "function" && tool.name === `${prefix}__${name}`) return { name: tool.name };
    if (tool.name !== prefix && tool.name !== `${prefix}__`) continue;
    for (const inner of tool.tools ?? []) if (inner.name === name) return { name: inner.name, namespace: tool.name };
  }
  return null;
}

// Every tool name offered, namespaced ones as "namespace/name".
export function offeredNames(request) {
  return (request.tools ?? []).flatMap((tool) =>
    tool.tools ? tool.tools.map((inner) => `${tool.name}/${inner.name}`) : [tool.name ?? tool.type],
  );
}

// The text the agent returned for the call with `callId`: a tool result's text parts, without
// the line on timing the agent puts first.
export function callOutput(request, callId) {
  const item = (request.input ?? []).find((entry) => entry.type === "function_call_output" && entry.call_id === callId);
  if (!item) return null;
  let output = item.output;
  if (typeof output === "string") {
    try {
      output = JSON.parse(output);
    } catch {
      return output;
    }
  }
  const parts = Array.isArray(output) ? output : output?.content;
  if (Array.isArray(parts)) {
    return parts
      .map((part) => part.text ?? "")
      .filter((text) => !/^Wall time: .*\nOutput:$/.test(text))
      .join("");
  }
  return typeof output === "string" ? output : JSON.stringify(output);
}

// `script(request)` resolves with {calls: [{name, namespace?, callId, arguments}]} or
// {message}. Every request is kept in `requests`.
export async function startScriptedModel(script) {
  const requests = [];
  let answered = 0;
  let calls = 0;
  const server = createServer((incoming, outgoing) => {
    let body = "";
    incoming.on("data", (chunk) => {
      body += chunk;
    });
    incoming.on("end", async () => {
      if (incoming.method !== "POST" || !incoming.url.endsWith("/responses")) {
        outgoing.writeHead(404, { "content-type": "application/json" });
        outgoing.end("{}");
        return;
      }
      const request = JSON.parse(body);
      requests.push(request);
      const id = `resp-${(answered += 1)}`;
      let answer;
      try {
        answer = await script(request);
      } catch (error) {
        answer = { message: `script failed: ${error.stack ?? error}` };
      }
      outgoing.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      const send = (event) => outgoing.write(`event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`);
      send({ type: "response.created", response: { id } });
      const items = answer.calls
        ? answer.calls.map((call) => ({
            type: "function_call",
            id: `fc-${(calls += 1)}`,
            call_id: call.callId ?? `call-${calls}`,
            name: call.name,
            ...(call.namespace ? { namespace: call.namespace } : {}),
            arguments: JSON.stringify(call.arguments ?? {}),
          }))
        : [{ type: "message", role: "assistant", id: `msg-${answered}`, content: [{ type: "output_text", text: answer.message }] }];
      items.forEach((item, index) => send({ type: "response.output_item.done", output_index: index, item }));
      send({
        type: "response.completed",
        response: { id, usage: { input_tokens: 1, input_tokens_details: null, output_tokens: 1, output_tokens_details: null, total_tokens: 2 } },
      });
      outgoing.end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The agent's settings for a run against the model on `port`: nothing leaves the machine.
export function modelSettings(port) {
  return `model = "scripted"
model_provider = "scripted"
approval_policy = "never"
sandbox_mode = "read-only"
check_for_update_on_startup = false
# The agent waits this long for a tool server that is still starting before a turn begins
# without its tools (a second by default): room for a loaded test machine. The case of a
# stopped application runs without it, at the agent's default.
mcp_optional_startup_grace_ms = 5000

[analytics]
enabled = false

[model_providers.scripted]
name = "scripted"
base_url = "http://127.0.0.1:${port}/v1"
wire_api = "responses"
request_max_retries = 0
stream_max_retries = 0
`;
}
