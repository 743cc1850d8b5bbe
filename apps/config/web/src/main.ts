import { createApp } from 'vue';
import App from './App.vue';
import { Bridge } from './native/bridge';
import './style.css';

const bridge = new Bridge();
bridge.start();
createApp(App, { bridge }).mount('#app');
